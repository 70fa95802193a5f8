// ffmpeg as the reference of the media benchmarks: its own processor time,
// user and system, for one run (the figures its -benchmark option prints),
// so that starting the program does not count; ours counts both as well.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench_ffmpeg {

// Runs `ffmpeg -hide_banner -nostdin -benchmark <args> -f null -` and
// returns its user + system seconds, 0 when it printed none.
inline double seconds(const std::string& args)
{
    const std::string cmd = "ffmpeg -hide_banner -nostdin -benchmark " + args + " -f null - 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    double used = 0;
    char line[512];
    while (p && std::fgets(line, sizeof line, p))
        if (const char* u = std::strstr(line, "utime=")) {
            used = std::atof(u + 6);
            if (const char* st = std::strstr(line, "stime="))
                used += std::atof(st + 6);
        }
    if (p)
        pclose(p);
    return used;
}

} // namespace bench_ffmpeg
