/*
 * Formats timestamped lines into the log, passes stage and progress reports to optional hooks and
 * brakes polling loops, reading its path and hook globals at each call so that a null path falls
 * back to stderr and a null hook is skipped.
 */
#include "foundation/log.h"

#include "platform/clock.h"
#include "platform/files.h"

#include <cstdarg>
#include <cstdio>

const char* zt_logpath = nullptr;
void (*zt_stage_fn)(const char* text) = nullptr;
void (*zt_progress_fn)(int slot, long done, long total) = nullptr;

namespace {

void write_line(const char* format, va_list ap)
{
    file_ptr file;
    if (zt_logpath)
        file = file_open_append(zt_logpath);
    std::FILE* out = file ? file.get() : stderr;
    local_time lt{};
    if (clock_local(clock_now(), &lt))
        std::fprintf(out, "%02d:%02d:%02d ", lt.hour, lt.minute, lt.second);
    std::vfprintf(out, format, ap);
    std::fputc('\n', out);
    if (!file)
        std::fflush(out);
    // The file is closed again at once, so the log survives a crash and can
    // be read while the program runs.
}

} // namespace

void zt_log(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    write_line(format, ap);
    va_end(ap);
}

void zt_stage(const char* text)
{
    zt_log("etap: %s", text ? text : "");
    if (zt_stage_fn)
        zt_stage_fn(text ? text : "");
}

void zt_progress(int slot, long done, long total)
{
    if (zt_progress_fn)
        zt_progress_fn(slot, done, total);
}

void zt_idle_guard(int* count, int64_t* second)
{
    int64_t now = clock_now();
    // A call in a different second only resets the count. That call and counts 1 to 25 return at
    // once, 26 calls in all; the 27th is the first to sleep.
    if (now != *second) {
        *second = now;
        *count = 0;
        return;
    }
    *count += 1;
    if (*count > 25)
        clock_sleep_ticks(1);
}
