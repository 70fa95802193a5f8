// MP4 demuxer: turns a whole MP4 file held in memory into the sample tables
// of its first video track and its first sound track. Every pointer handed
// out points into the caller's buffer, which must outlive the record.
// Fragmented files (moof) and edit lists are not read.
#pragma once
#include <cstdint>

struct mp4_sample {
    int64_t offset; // file offset of the sample's bytes
    int64_t size;   // bytes
    int64_t dts;    // decode time, track timescale units
    int64_t cts;    // composition time: decode time plus the composition offset
    int32_t sync;   // 1 for a sync sample
};

struct mp4_track {
    int32_t present;        // 1 when found with at least one usable sample
    int64_t timescale;      // units per second (1 when the media header gave 0)
    int64_t duration;       // in timescale units
    mp4_sample* samples;    // pool block, freed by mp4_free
    int64_t count;          // 1 to 2,000,000 when present
    const uint8_t* config;  // video: avcC payload; sound: AudioSpecificConfig
    int64_t config_len;
    char fourcc[5];         // type of the first sample entry ("avc1", "mp4a", ...)
    int32_t width, height;  // video only
    int32_t channels, rate; // sound only
};

struct mp4_file {
    mp4_track video;
    mp4_track sound;
};

// Parses a whole file; 1 when a video or a sound track is present, else 0.
// The record is cleared first; call mp4_free afterwards in either case.
int mp4_parse(const uint8_t* data, int64_t length, mp4_file* f);
// Frees both sample arrays and clears the record; returns 0.
int mp4_free(mp4_file* f);
