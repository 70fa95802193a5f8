/*
 * Answers the GUI's requests for the media of one message. Both commands get the bytes from
 * media_fetch and the message record from the store, then send either an error reply or a single
 * reply with the data attached. The fetched and decoded buffers belong to the command, which frees
 * them once the reply is queued.
 */
#include "engine/media/media_commands.h"

#include "engine/dispatch.h"
#include "engine/iq.h"
#include "engine/link.h"
#include "engine/link_vocabulary.h"
#include "engine/media/media_conn.h"
#include "engine/reply_writer.h"
#include "engine/store_messages.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "media/audio/voice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* extension_of(const char* kind)
{
    if (std::strcmp(kind, "image") == 0)
        return "jpg";
    if (std::strcmp(kind, "video") == 0)
        return "mp4";
    if (std::strcmp(kind, "sticker") == 0)
        return "webp";
    if (std::strcmp(kind, "ptt") == 0 || std::strcmp(kind, "audio") == 0)
        return "ogg";
    return "bin";
}

} // namespace

void cmd_getfile(int argc, const char* const* argv)
{
    const char* chat = cmd_arg(argc, argv, getfile_args::chat);
    const char* id = cmd_arg(argc, argv, getfile_args::id);
    uint8_t* data = nullptr;
    int64_t n = media_fetch(chat, id, &data);
    if (n < 0) {
        reply(reply_word::err, "file", tc(pl_of(eng_text::file_fetch_failed)));
        return;
    }
    dm_rec* m = db_msg_get(chat, id);
    std::string name;
    // The record may be missing, and dm_extra serves as the file name except for a location.
    // Otherwise a name is built from the first 12 characters of the id: an image with id
    // 3EB0A1B2C3D4E5F6 becomes ZT-3EB0A1B2C3D4.jpg.
    if (m && dm(m, dm_extra)[0] && std::strcmp(dm(m, dm_kind), "location") != 0) {
        name = dm(m, dm_extra);
    } else {
        char buf[40];
        std::snprintf(buf, sizeof buf, "ZT-%.12s.%s", id, extension_of(m ? dm(m, dm_kind) : ""));
        name = buf;
    }
    dm_free(m);
    reply_fields<file_fields> f(reply_word::file);
    f[file_fields::chat] = chat;
    f[file_fields::id] = id;
    f[file_fields::name] = tc(name.c_str());
    f.queue_bin(data, long(n));
    mem_free(data);
}

void cmd_play(int argc, const char* const* argv)
{
    const char* chat = cmd_arg(argc, argv, play_args::chat);
    const char* id = cmd_arg(argc, argv, play_args::id);
    long asked = std::strtol(cmd_arg(argc, argv, play_args::rate), nullptr, 10);
    // Other rates, and text that is not a number, fall back to 16000; a request for 11025 is
    // decoded at 16000, and the reply carries the rate used.
    int rate = asked == 8000 || asked == 12000 ? int(asked) : 16000;
    zt_log("notatka %s: pobieranie", id);
    uint8_t* ogg = nullptr;
    int64_t n = media_fetch(chat, id, &ogg);
    dm_rec* m = db_msg_get(chat, id);
    zt_log("notatka %s: %ld B (%ld s)", id, long(n), dm_i(m, dm_width));
    dm_free(m);
    if (n < 0) {
        reply(reply_word::err, "play", tc(pl_of(eng_text::voice_fetch_failed)));
        return;
    }
    int8_t* pcm = nullptr;
    // The callback is installed just for the decoding and removed right after it, so other users
    // of the decoder do not inherit it.
    voice_tick = voice_tick_cb;
    int64_t samples = voice_decode(ogg, n, rate, &pcm);
    voice_tick = nullptr;
    mem_free(ogg);
    zt_progress(6, 0, 0);
    zt_log("notatka %s: zdekodowano %ld probek (%ld s)", id, long(samples), samples > 0 ? long(samples / rate) : 0L);
    if (samples <= 0) {
        mem_free(pcm);
        reply(reply_word::err, "play", tc(pl_of(eng_text::voice_decode_failed)));
        return;
    }
    // A sample is one signed byte, so the sample count is also the length in bytes.
    sound_line(reply_word::pcm, chat, id, rate, pcm, long(samples));
    mem_free(pcm);
}

// Shared by the sound replies: `word` picks the line, the rate is sent as text and the samples
// follow as binary data.
void sound_line(reply_fields<pcm_fields>::word word, const char* chat, const char* id, int rate, const void* pcm,
                long len)
{
    char r[16];
    std::snprintf(r, sizeof r, "%d", rate);
    reply_fields<pcm_fields> f(word);
    f[pcm_fields::chat] = chat;
    f[pcm_fields::id] = id;
    f[pcm_fields::rate] = r;
    f.queue_bin(pcm, len);
}
