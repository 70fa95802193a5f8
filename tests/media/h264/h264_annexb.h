// Turns an Annex B H.264 stream (start codes, an access unit delimiter
// before every picture) into what an MP4 file carries: an avcC record and
// one sample of 4-byte length-prefixed NAL units per access unit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace h264test {

using bytes = std::vector<uint8_t>;

inline std::vector<bytes> split_nals(const std::string& s)
{
    std::vector<bytes> out;
    size_t n = s.size(), i = 0;
    auto start_at = [&](size_t k) { return k + 3 <= n && s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1; };
    while (i < n && !start_at(i))
        i++;
    while (i < n) {
        i += 3;
        size_t j = i;
        while (j < n && !start_at(j))
            j++;
        size_t end = j;
        while (end > i && s[end - 1] == 0)
            end--;
        out.emplace_back(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(end));
        i = j;
    }
    return out;
}

struct stream {
    bytes avcc;
    std::vector<bytes> samples;
};

inline void put_nal(bytes& dst, const bytes& nal, int len_size)
{
    for (int k = len_size - 1; k >= 0; k--)
        dst.push_back(static_cast<uint8_t>(nal.size() >> (8 * k)));
    dst.insert(dst.end(), nal.begin(), nal.end());
}

inline stream to_mp4_form(const std::string& annexb)
{
    stream st;
    const bytes* sps = nullptr;
    const bytes* pps = nullptr;
    auto nals = split_nals(annexb);
    for (const auto& u : nals) {
        int t = u.empty() ? 0 : u[0] & 31;
        if (t == 7 && !sps)
            sps = &u;
        if (t == 8 && !pps)
            pps = &u;
        if (t == 9 || st.samples.empty())
            st.samples.emplace_back();
        if (t != 9)
            put_nal(st.samples.back(), u, 4);
    }
    if (sps && pps) {
        st.avcc = {1, (*sps)[1], (*sps)[2], (*sps)[3], 0xff, 0xe1};
        put_nal(st.avcc, *sps, 2);
        st.avcc.push_back(1);
        put_nal(st.avcc, *pps, 2);
    }
    return st;
}

} // namespace h264test
