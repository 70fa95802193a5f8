// Voice notes as Ogg Opus: the codec is libopus; this module chooses its
// settings, writes and reads the Ogg layer and shapes the samples.
#include "media/audio/voice.h"

#include "foundation/log.h"
#include "foundation/mem.h"
#include "media/audio/ogg.h"

#include <opus/opus.h>

#include <cstring>
#include <memory>

// Turns recorded 16-bit samples into an Ogg Opus file and such a file back into loud 8-bit
// samples. Encoding computes the waveform, sets up the encoder, writes the two header pages and
// then codes 20 ms frames, gathering up to 50 packets before each page is written. Decoding reads
// the header for the pre-skip, decodes packet by packet into a growing 16-bit buffer, and finally
// drops the pre-skip and scales by the peak. Both directions report through the global hook after
// every 16th frame or packet. On success the result block passes to the caller; on failure what
// was allocated is freed.
void (*voice_tick)(long done, long total) = nullptr;

namespace {

constexpr uint32_t serial_letters = 0x5A546C6E; // "ZTln"
constexpr int packets_per_page = 50;            // one second of 20 ms frames
// Both the slot size in the packet area and the limit given to the encoder. A packet of 400 bytes
// takes two lacing values, so a full page needs at most 100 of the 255 allowed.
constexpr int max_packet = 400;
constexpr int max_frame = 5760;                 // 120 ms at 48 kHz

struct encoder_closer {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
struct decoder_closer {
    void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

// A block of the memory pool, freed when it goes out of scope unless it
// was released.
template <typename T>
struct pool_block {
    T* p = nullptr;
    // The allocation can fail, so p must be tested before use.
    explicit pool_block(size_t count) : p(static_cast<T*>(mem_alloc(count * sizeof(T)))) {}
    ~pool_block() { mem_free(p); }
    // A copy would free the same block twice.
    pool_block(const pool_block&) = delete;
    pool_block& operator=(const pool_block&) = delete;
    T* release()
    {
        T* r = p;
        p = nullptr;
        return r;
    }
};

void put_le16(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// 64 slots of mean absolute amplitude, scaled so the loudest is 100.
void waveform(const int16_t* pcm, int64_t count, uint8_t wave[64])
{
    // 1000 samples give slots of 15, and the last 40 samples belong to none. With fewer than 64
    // samples each fills its own slot and the remaining slots stay 0.
    int64_t slot = count < 64 ? 1 : count / 64;
    int64_t mean[64] = {};
    // Starting at 1 keeps the division below valid for silence, which gives all zeros.
    int64_t peak = 1;
    for (int i = 0; i < 64; i++) {
        int64_t from = i * slot, to = (i + 1) * slot;
        if (to > count)
            to = count;
        if (from >= to)
            continue;
        int64_t sum = 0;
        for (int64_t k = from; k < to; k++)
            sum += pcm[k] < 0 ? -int64_t(pcm[k]) : pcm[k];
        mean[i] = sum / (to - from);
        if (mean[i] > peak)
            peak = mean[i];
    }
    for (int i = 0; i < 64; i++)
        wave[i] = uint8_t(mean[i] * 100 / peak);
}

} // namespace

int64_t voice_encode(const int16_t* pcm16, int64_t count, int rate, int complexity, uint8_t** ogg,
                     uint8_t wave64[64])
{
    *ogg = nullptr;
    if (count < 1 || !pcm16 || (rate != 8000 && rate != 12000 && rate != 16000 && rate != 24000 && rate != 48000))
        return -1;
    // The waveform is filled before anything else can fail, so it may be set even when -1 is
    // returned.
    waveform(pcm16, count, wave64);

    int err = 0;
    std::unique_ptr<OpusEncoder, encoder_closer> enc(opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &err));
    if (!enc || err != OPUS_OK) {
        zt_log("glos: koder %d", err);
        return -1;
    }
    opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(rate < 16000 ? 16000 : 24000));
    opus_encoder_ctl(enc.get(), OPUS_SET_COMPLEXITY(complexity < 0 ? 0 : complexity > 10 ? 10 : complexity));
    opus_encoder_ctl(enc.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(enc.get(), OPUS_GET_LOOKAHEAD(&lookahead));
    // Ogg Opus counts pre-skip and granule positions at 48 kHz whatever the input rate. At 16 kHz
    // the scale is 3, so a look-ahead of 104 samples becomes a pre-skip of 312.
    const int64_t scale = 48000 / rate;
    const int64_t preskip = int64_t(lookahead) * scale;

    ogg_writer w;
    w.serial = uint32_t(count) ^ serial_letters;
    uint8_t head[19];
    std::memcpy(head, "OpusHead", 8);
    // Version 1, one channel, pre-skip, input rate, no output gain, channel mapping family 0.
    head[8] = 1;
    head[9] = 1;
    put_le16(head + 10, uint32_t(preskip));
    put_le32(head + 12, uint32_t(rate));
    put_le16(head + 16, 0);
    head[18] = 0;
    uint8_t tags[24];
    std::memcpy(tags, "OpusTags", 8);
    // The vendor string with its length, then a count of zero comments: 8 + 4 + 8 + 4 = 24 bytes.
    put_le32(tags + 8, 8);
    std::memcpy(tags + 12, "Zeltrani", 8);
    put_le32(tags + 20, 0);
    const uint8_t* hp = head;
    const uint8_t* tp = tags;
    int hl = sizeof head, tl = sizeof tags;
    auto fail = [&] {
        ow_free(&w);
        return int64_t(-1);
    };
    // Each header has a page of its own at granule position 0; header type 2 marks the first page
    // of the stream.
    if (!ow_page(&w, &hp, &hl, 1, 0, 2) || !ow_page(&w, &tp, &tl, 1, 0, 0))
        return fail();

    // The packets must hold the pre-skip and every recorded sample: when
    // the last frame's padding is shorter than the look-ahead, one more
    // frame of silence follows, or players would stop before the end.
    const int frame = rate / 50;
    // For 16000 samples at 16 kHz with a look-ahead of 104, the frame is 320 and the count rounds
    // up to 51, where the samples alone would need 50.
    const int64_t frames = (count + lookahead + frame - 1) / frame;
    pool_block<uint8_t> area{packets_per_page * max_packet};
    pool_block<int16_t> pcm{size_t(frame)};
    if (!area.p || !pcm.p)
        return fail();
    // These point into the area, whose slots may be reused only after ow_page has copied the
    // packets.
    const uint8_t* packets[packets_per_page];
    int lengths[packets_per_page];
    int in_page = 0;
    for (int64_t f = 0; f < frames; f++) {
        int64_t from = f * frame;
        int64_t n = count - from < frame ? count - from : frame;
        // A frame that lies wholly in the padding has no recorded samples left and becomes pure
        // silence.
        if (n < 0)
            n = 0;
        if (n > 0)
            std::memcpy(pcm.p, pcm16 + from, size_t(n) * sizeof(int16_t));
        // The frame buffer still holds the previous frame, so the tail must be cleared.
        if (n < frame)
            std::memset(pcm.p + n, 0, size_t(frame - n) * sizeof(int16_t));
        uint8_t* out = area.p + in_page * max_packet;
        opus_int32 got = opus_encode(enc.get(), pcm.p, frame, out, max_packet);
        if (got < 0) {
            zt_log("glos: opus_encode %d", int(got));
            return fail();
        }
        packets[in_page] = out;
        lengths[in_page] = int(got);
        in_page++;
        int64_t done = f + 1;
        // The last frames reach beyond the recording, so the report is capped at count.
        if (done % 16 == 0 && voice_tick)
            voice_tick(long(done * frame < count ? done * frame : count), long(count));
        // Tested before the full-page case, so the last page carries the end mark (4) even when it
        // is exactly full. In the example above its position is 312 + 48000 = 48312, while 51
        // frames decode to 48960: the player drops the last 648.
        if (done == frames) {
            if (!ow_page(&w, packets, lengths, in_page, preskip + count * scale, 4))
                return fail();
        } else if (in_page == packets_per_page) {
            // A page's granule position counts every sample its packets
            // decode to, the pre-skip among them; only the end page adds the
            // pre-skip to the recorded length, trimming the padding.
            if (!ow_page(&w, packets, lengths, in_page, done * frame * scale, 0))
                return fail();
            in_page = 0;
        }
    }
    *ogg = w.buf;
    // The buffer now belongs to the caller, so the writer is not freed here.
    return w.len;
}

int64_t voice_decode(const uint8_t* ogg, int64_t length, int rate, int8_t** pcm8)
{
    *pcm8 = nullptr;
    ogg_reader r;
    ogg_reader_init(&r, ogg, length);
    // Frees the reader's packet buffer on every way out of the function.
    struct reader_closer {
        ogg_reader* r;
        ~reader_closer() { ogg_reader_free(r); }
    } close_reader{&r};

    const uint8_t* p = nullptr;
    int64_t n = 0;
    // The length test also covers the header bytes read below.
    if (!ogg_read_packet(&r, &p, &n) || n < 19 || std::memcmp(p, "OpusHead", 8) != 0) {
        zt_log("glos: to nie Opus");
        return -1;
    }
    // Must be taken before the next read, which overwrites the packet buffer. The stored 48 kHz
    // value is brought to the output rate: 312 becomes 104 at 16 kHz.
    const int64_t preskip = int64_t(p[10] | p[11] << 8) * rate / 48000;
    int err = 0;
    std::unique_ptr<OpusDecoder, decoder_closer> dec(opus_decoder_create(rate, 1, &err));
    if (!dec || err != OPUS_OK) {
        zt_log("glos: dekoder %d", err);
        return -1;
    }

    const int64_t limit = int64_t(rate) * 600; // ten minutes
    int64_t cap = int64_t(rate) * 8;
    int64_t got = 0;
    auto* buf = static_cast<int16_t*>(mem_alloc(size_t(cap) * sizeof(int16_t)));
    if (!buf)
        return -1;
    ogg_read_packet(&r, &p, &n); // the comment header
    int64_t packets = 0;
    // The limit is checked before each packet, so the result can pass ten minutes by at most one
    // packet.
    while (got <= limit && ogg_read_packet(&r, &p, &n)) {
        // The decoder is told it may write max_frame samples, so that much room must be free
        // before every call.
        if (cap - got < max_frame) {
            int64_t nc = cap * 2 >= got + max_frame ? cap * 2 : got + max_frame;
            auto* nb = static_cast<int16_t*>(mem_alloc(size_t(nc) * sizeof(int16_t)));
            // Without memory for more, the samples decoded so far are still returned.
            if (!nb)
                break;
            std::memcpy(nb, buf, size_t(got) * sizeof(int16_t));
            mem_free(buf);
            buf = nb;
            cap = nc;
        }
        // An empty packet is not an Opus packet (the codec would take it as
        // a lost one and invent a stretch of sound).
        if (n > 0 && n <= 0x7fffffff) {
            int k = opus_decode(dec.get(), p, opus_int32(n), buf + got, max_frame, 0);
            // A packet the decoder refuses adds nothing, and decoding goes on with the next.
            if (k > 0)
                got += k;
        }
        packets++;
        if (packets % 16 == 0 && voice_tick)
            voice_tick(long(r.pos), long(length));
    }
    dec.reset();

    // Also catches a file from which nothing was decoded.
    if (got <= preskip) {
        mem_free(buf);
        return -1;
    }
    const int16_t* s = buf + preskip;
    const int64_t count = got - preskip;
    int64_t peak = 1;
    for (int64_t i = 0; i < count; i++) {
        int64_t a = s[i] < 0 ? -int64_t(s[i]) : s[i];
        if (a > peak)
            peak = a;
    }
    // Gain in 16.16 fixed point that brings the peak to about 120. A peak of 12000 gives 655, and
    // 12000 * 655 / 65536 comes to 119. The cap of 8 takes effect for peaks below 15, so near
    // silence is not blown up to full level.
    int64_t gain = 120 * 65536 / peak;
    if (gain > 8 * 65536)
        gain = 8 * 65536;
    auto* out = static_cast<int8_t*>(mem_alloc(size_t(count) + 1));
    if (!out) {
        mem_free(buf);
        return -1;
    }
    for (int64_t i = 0; i < count; i++) {
        int64_t v = s[i] * gain;
        // The division truncates toward zero, so values down to just above -129 * 65536 still give
        // -128; hence the uneven limits.
        out[i] = v >= 0x800000 ? 127 : v <= -0x810000 ? -128 : int8_t(v / 65536);
    }
    mem_free(buf);
    *pcm8 = out;
    return count;
}
