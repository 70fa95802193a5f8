// A small H.264 bitstream writer for hand-made test streams: bits,
// Exp-Golomb codes, RBSP trailing bits and NAL units with emulation
// prevention, plus tiny parameter sets and slices of flat pictures.
#pragma once
#include <cstdint>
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

struct sps_opts {
    int id = 0;
    int width_mbs = 1, height_mbs = 1;
    int poc_type = 0;
    int max_refs = 1;
    int reorder = -1;  // VUI max_num_reorder_frames; -1 for no VUI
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
    w.ue(static_cast<uint64_t>(o.max_refs));
    w.bit(0);
    w.ue(static_cast<uint64_t>(o.width_mbs - 1));
    w.ue(static_cast<uint64_t>(o.height_mbs - 1));
    w.bit(1);  // frame_mbs_only
    w.bit(1);  // direct_8x8_inference
    w.bit(0);  // no cropping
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

inline std::vector<uint8_t> make_pps(int id = 0, int sps_id = 0, int slice_groups = 1)
{
    bitwriter w;
    w.ue(static_cast<uint64_t>(id));
    w.ue(static_cast<uint64_t>(sps_id));
    w.bit(0);
    w.bit(0);
    w.ue(static_cast<uint64_t>(slice_groups - 1));
    if (slice_groups > 1) {
        w.ue(0);  // slice_group_map_type 0
        for (int i = 0; i < slice_groups; i++)
            w.ue(0);
    }
    w.ue(0);
    w.ue(0);
    w.bit(0);
    w.bits(0, 2);
    w.se(0);
    w.se(0);
    w.se(0);
    w.bit(1);  // deblocking control present
    w.bit(0);
    w.bit(0);
    w.trailing();
    return nal_unit(8, 3, w.data());
}

struct slice_opts {
    bool idr = false;
    int ref_idc = 1;
    int frame_num = 0;
    int poc_lsb = 0;
    bool p = false;       // a P slice of skipped macroblocks, else I slice
    int mbs = 1;          // macroblocks in the picture
    int pcm_value = -1;   // I_PCM macroblocks of this sample value, else Intra_16x16 DC
    bool mmco5 = false;
    int pps_id = 0;
};

inline std::vector<uint8_t> make_slice(const slice_opts& o)
{
    bitwriter w;
    w.ue(0);
    w.ue(o.p ? 5 : 7);
    w.ue(static_cast<uint64_t>(o.pps_id));
    w.bits(static_cast<uint64_t>(o.frame_num), 4);
    if (o.idr)
        w.ue(0);
    w.bits(static_cast<uint64_t>(o.poc_lsb), 6);
    if (o.p) {
        w.bit(0);  // no num_ref_idx override
        w.bit(0);  // no list modification
    }
    if (o.ref_idc) {
        if (o.idr) {
            w.bit(0);
            w.bit(0);
        } else if (o.mmco5) {
            w.bit(1);
            w.ue(5);
            w.ue(0);
        } else {
            w.bit(0);
        }
    }
    w.se(0);  // slice_qp_delta
    w.ue(1);  // deblocking off
    if (o.p) {
        w.ue(static_cast<uint64_t>(o.mbs));
    } else {
        for (int m = 0; m < o.mbs; m++) {
            if (o.pcm_value >= 0) {
                w.ue(25);
                w.align_zero();
                for (int i = 0; i < 384; i++)
                    w.bits(static_cast<uint64_t>(o.pcm_value), 8);
            } else {
                w.ue(3);  // Intra_16x16, DC prediction, no coded blocks
                w.ue(0);  // chroma DC prediction
                w.se(0);  // mb_qp_delta
                w.bit(1); // luma DC: no coefficients
            }
        }
    }
    w.trailing();
    return nal_unit(o.idr ? 5 : 1, o.ref_idc, w.data());
}

} // namespace h264test
