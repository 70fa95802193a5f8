// A small H.264 bitstream writer for hand-made test streams: bits,
// Exp-Golomb codes, RBSP trailing bits and NAL units with emulation
// prevention, plus tiny parameter sets and slices of flat pictures.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace h264test {

class bitwriter {
public:
    void bits(uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            bit(static_cast<int>((v >> i) & 1));
    }
    void bit(int b)
    {
        if (fill_ == 0)
            buf_.push_back(0);
        if (b)
            buf_.back() |= static_cast<uint8_t>(0x80 >> fill_);
        fill_ = (fill_ + 1) & 7;
    }
    void ue(uint64_t v)
    {
        uint64_t x = v + 1;
        int len = 0;
        while ((x >> len) > 1)
            len++;
        bits(0, len);
        bits(x, len + 1);
    }
    void se(int64_t v) { ue(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v)); }
    void align_zero()
    {
        while (fill_)
            bit(0);
    }
    void align_one()
    {
        while (fill_)
            bit(1);
    }
    void trailing()
    {
        bit(1);
        align_zero();
    }
    const std::vector<uint8_t>& data() const { return buf_; }

private:
    std::vector<uint8_t> buf_;
    int fill_ = 0;
};

// A NAL unit (header byte, then the RBSP with emulation prevention).
inline std::vector<uint8_t> nal_unit(int type, int ref_idc, const std::vector<uint8_t>& rbsp)
{
    std::vector<uint8_t> out{static_cast<uint8_t>((ref_idc << 5) | type)};
    int zeros = 0;
    for (uint8_t c : rbsp) {
        if (zeros >= 2 && c <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(c);
        zeros = c == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Sample of 4-byte length-prefixed NAL units.
inline std::vector<uint8_t> sample(const std::vector<std::vector<uint8_t>>& nals)
{
    std::vector<uint8_t> out;
    for (const auto& n : nals) {
        for (int k = 3; k >= 0; k--)
            out.push_back(static_cast<uint8_t>(n.size() >> (8 * k)));
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

// An AVCDecoderConfigurationRecord holding these parameter sets.
inline std::vector<uint8_t> avcc(const std::vector<std::vector<uint8_t>>& sps, const std::vector<std::vector<uint8_t>>& pps)
{
    std::vector<uint8_t> r{1, 66, 0, 30, 0xff, static_cast<uint8_t>(0xe0 | sps.size())};
    for (const auto& s : sps) {
        r.push_back(static_cast<uint8_t>(s.size() >> 8));
        r.push_back(static_cast<uint8_t>(s.size()));
        r.insert(r.end(), s.begin(), s.end());
    }
    r.push_back(static_cast<uint8_t>(pps.size()));
    for (const auto& p : pps) {
        r.push_back(static_cast<uint8_t>(p.size() >> 8));
        r.push_back(static_cast<uint8_t>(p.size()));
        r.insert(r.end(), p.begin(), p.end());
    }
    return r;
}

// CAVLC slice data of a P or B slice: each macroblock that `skipped` names
// joins a skip run, the others are written by `coded` after their run;
// then the trailing bits.
inline void inter_mbs(bitwriter& w, int mbs, const std::function<bool(int)>& skipped,
                      const std::function<void(bitwriter&, int)>& coded)
{
    int run = 0;
    for (int m = 0; m < mbs; m++) {
        if (skipped(m)) {
            run++;
            continue;
        }
        w.ue(static_cast<uint64_t>(run));
        run = 0;
        coded(w, m);
    }
    if (run)
        w.ue(static_cast<uint64_t>(run));
    w.trailing();
}

struct sps_opts {
    int id = 0;
    int width_mbs = 1, height_mbs = 1;
    int poc_type = 0;
    int max_refs = 1;
    int reorder = -1;  // VUI max_num_reorder_frames; -1 for no VUI
    int direct_8x8_inference = 1;
    // Order-count type 1.
    int offset_non_ref = 0;
    int offset_top_bottom = 0;
    std::vector<int> cycle;
    int crop_right = 0, crop_bottom = 0;  // frame_crop offsets (2 samples each)
};

inline std::vector<uint8_t> make_sps(const sps_opts& o)
{
    bitwriter w;
    w.bits(66, 8);
    w.bits(0, 8);
    w.bits(30, 8);
    w.ue(static_cast<uint64_t>(o.id));
    w.ue(0);  // log2_max_frame_num 4
    w.ue(static_cast<uint64_t>(o.poc_type));
    if (o.poc_type == 0)
        w.ue(2);  // log2_max_pic_order_cnt_lsb 6
    if (o.poc_type == 1) {
        w.bit(0);
        w.se(o.offset_non_ref);
        w.se(o.offset_top_bottom);
        w.ue(o.cycle.size());
        for (int c : o.cycle)
            w.se(c);
    }
    w.ue(static_cast<uint64_t>(o.max_refs));
    w.bit(0);
    w.ue(static_cast<uint64_t>(o.width_mbs - 1));
    w.ue(static_cast<uint64_t>(o.height_mbs - 1));
    w.bit(1);  // frame_mbs_only
    w.bit(o.direct_8x8_inference);
    w.bit(o.crop_right || o.crop_bottom);
    if (o.crop_right || o.crop_bottom) {
        w.ue(0);
        w.ue(static_cast<uint64_t>(o.crop_right));
        w.ue(0);
        w.ue(static_cast<uint64_t>(o.crop_bottom));
    }
    w.bit(o.reorder >= 0);
    if (o.reorder >= 0) {
        w.bits(0, 5);  // aspect, overscan, signal type, chroma location, timing
        w.bits(0, 3);  // no HRD, no pic_struct
        w.bit(1);      // bitstream_restriction
        w.bit(1);
        w.ue(0);
        w.ue(0);
        w.ue(16);
        w.ue(16);
        w.ue(static_cast<uint64_t>(o.reorder));
        w.ue(static_cast<uint64_t>(o.reorder + o.max_refs));
    }
    w.trailing();
    return nal_unit(7, 3, w.data());
}

inline std::vector<uint8_t> make_pps(int id = 0, int sps_id = 0, int slice_groups = 1, int weighted_pred = 0,
                                     int weighted_bipred = 0, int cabac = 0)
{
    bitwriter w;
    w.ue(static_cast<uint64_t>(id));
    w.ue(static_cast<uint64_t>(sps_id));
    w.bit(cabac);
    w.bit(0);
    w.ue(static_cast<uint64_t>(slice_groups - 1));
    if (slice_groups > 1) {
        w.ue(0);  // slice_group_map_type 0
        for (int i = 0; i < slice_groups; i++)
            w.ue(0);
    }
    w.ue(0);
    w.ue(0);
    w.bit(weighted_pred);
    w.bits(static_cast<uint64_t>(weighted_bipred), 2);
    w.se(0);
    w.se(0);
    w.se(0);
    w.bit(1);  // deblocking control present
    w.bit(0);
    w.bit(0);
    w.trailing();
    return nal_unit(8, 3, w.data());
}

// One list's explicit weights: (luma weight, luma offset) per reference
// index; chroma keeps its defaults.
struct weights {
    int luma_log2 = 0;
    std::vector<std::pair<int, int>> l0, l1;
};

struct slice_opts {
    bool idr = false;
    int ref_idc = 1;
    int frame_num = 0;
    int poc_lsb = 0;
    int poc_type = 0;
    int delta_poc = 0;    // delta_pic_order_cnt[0] for order-count type 1
    bool p = false;       // a P slice of skipped macroblocks, else I slice
    bool b = false;       // a B slice of skipped macroblocks
    bool spatial = true;  // B: spatial (else temporal) direct prediction
    int refs_l0 = 0, refs_l1 = 0;  // num_ref_idx override when not 0
    std::vector<std::pair<int, int>> mods_l0;  // (modification_of_pic_nums_idc, value)
    const weights* wt = nullptr;
    bool long_term = false;                   // IDR long_term_reference_flag
    std::vector<std::array<int, 3>> mmco;     // operation and its arguments
    int mbs = 1;          // macroblocks in the picture
    int pcm_value = -1;   // I_PCM macroblocks of this sample value, else Intra_16x16 DC
    std::vector<int> pcm_values;  // or one value per macroblock
    bool mmco5 = false;
    int pps_id = 0;
    int first_mb = 0;
    int qp_delta = 0;
    int deblock_idc = 1;                 // disable_deblocking_filter_idc
    int alpha_div2 = 0, beta_div2 = 0;
    std::vector<int> dc;                 // Intra_16x16 luma DC level per macroblock (-1, 0 or 1)
    bool pcm_texture = false;            // I_PCM samples vary with position
    std::function<void(bitwriter&)> body;  // writes the slice data instead
};

inline std::vector<uint8_t> make_slice(const slice_opts& o)
{
    bitwriter w;
    bool inter = o.p || o.b;
    w.ue(static_cast<uint64_t>(o.first_mb));
    w.ue(o.b ? 6 : o.p ? 5 : 7);
    w.ue(static_cast<uint64_t>(o.pps_id));
    w.bits(static_cast<uint64_t>(o.frame_num), 4);
    if (o.idr)
        w.ue(0);
    if (o.poc_type == 0)
        w.bits(static_cast<uint64_t>(o.poc_lsb), 6);
    if (o.poc_type == 1)
        w.se(o.delta_poc);
    if (o.b)
        w.bit(o.spatial);
    if (inter) {
        w.bit(o.refs_l0 > 0);
        if (o.refs_l0 > 0) {
            w.ue(static_cast<uint64_t>(o.refs_l0 - 1));
            if (o.b)
                w.ue(static_cast<uint64_t>(o.refs_l1 - 1));
        }
        w.bit(!o.mods_l0.empty());
        for (auto [idc, v] : o.mods_l0) {
            w.ue(static_cast<uint64_t>(idc));
            w.ue(static_cast<uint64_t>(v));
        }
        if (!o.mods_l0.empty())
            w.ue(3);
        if (o.b)
            w.bit(0);
    }
    if (o.wt) {
        w.ue(static_cast<uint64_t>(o.wt->luma_log2));
        w.ue(0);
        for (const auto* list : {&o.wt->l0, &o.wt->l1}) {
            if (list == &o.wt->l1 && !o.b)
                break;
            for (auto [wl, ol] : *list) {
                w.bit(1);
                w.se(wl);
                w.se(ol);
                w.bit(0);
            }
        }
    }
    if (o.ref_idc) {
        if (o.idr) {
            w.bit(0);
            w.bit(o.long_term);
        } else if (o.mmco5) {
            w.bit(1);
            w.ue(5);
            w.ue(0);
        } else if (!o.mmco.empty()) {
            w.bit(1);
            for (auto m : o.mmco) {
                w.ue(static_cast<uint64_t>(m[0]));
                if (m[0] == 1 || m[0] == 3 || m[0] == 2 || m[0] == 6 || m[0] == 4)
                    w.ue(static_cast<uint64_t>(m[1]));
                if (m[0] == 3)
                    w.ue(static_cast<uint64_t>(m[2]));
            }
            w.ue(0);
        } else {
            w.bit(0);
        }
    }
    w.se(o.qp_delta);
    w.ue(static_cast<uint64_t>(o.deblock_idc));
    if (o.deblock_idc != 1) {
        w.se(o.alpha_div2);
        w.se(o.beta_div2);
    }
    if (o.body) {
        o.body(w);
    } else if (inter) {
        w.ue(static_cast<uint64_t>(o.mbs));
    } else {
        for (int m = 0; m < o.mbs; m++) {
            int pcm = o.pcm_values.empty() ? o.pcm_value : o.pcm_values[static_cast<size_t>(m)];
            if (pcm >= 0) {
                w.ue(25);
                w.align_zero();
                for (int i = 0; i < 384; i++)
                    w.bits(static_cast<uint64_t>(o.pcm_texture ? (pcm + i * 7 + (i / 16) * 13 + (i * i) % 23) & 255 : pcm), 8);
            } else {
                w.ue(3);  // Intra_16x16, DC prediction, no coded blocks
                w.ue(0);  // chroma DC prediction
                w.se(0);  // mb_qp_delta
                int level = o.dc.empty() ? 0 : o.dc[static_cast<size_t>(m)];
                if (level == 0)
                    w.bit(1);  // luma DC: no coefficients
                else
                    w.bits(level > 0 ? 0b0101 : 0b0111, 4);  // one trailing one, its sign, no zeros
            }
        }
    }
    w.trailing();
    return nal_unit(o.idr ? 5 : 1, o.ref_idc, w.data());
}

} // namespace h264test
