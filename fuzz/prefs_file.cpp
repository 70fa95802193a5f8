// The prefs file and the command line as the program finds them: the input's
// first part (up to a line "---") is the file in ENV:, the lines of the rest
// are the command-line words. After reading both, every setting must lie in
// its range and every text field must end within its size; the settings are
// then written back and read again.
#include "fuzz_support.h"
#include "gui/prefs/args.h"
#include "gui/prefs/prefs.h"
#include "platform/paths.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

void in_range(int32_t v, int32_t lo, int32_t hi)
{
    if (v < lo || v > hi)
        std::abort();
}

void ends(const char* field, size_t size)
{
    if (!std::memchr(field, 0, size))
        std::abort();
}

void check()
{
    in_range(pr.charset, 0, 3);
    in_range(pr.lang, 0, 2);
    in_range(pr.dark, 0, 4);
    in_range(pr.sound, 0, 3);
    for (int32_t flag : {pr.updates, pr.textemoji, pr.popup, pr.mic, pr.mirror, pr.plugins})
        in_range(flag, 0, 1);
    for (int32_t three : {pr.videoq, pr.videosnd, pr.iconify, pr.truetype, pr.audio})
        in_range(three, 0, 2);
    in_range(pr.listw, 0, INT32_MAX);
    in_range(pr.calls, 0, 2);
    in_range(pr.tone, 0, 15);
    in_range(pr.micunit, 0, 3);
    in_range(pr.ttsize, 0, 40);
    ends(pr.host, sizeof pr.host);
    ends(pr.password, sizeof pr.password);
    ends(pr.downloads, sizeof pr.downloads);
    ends(pr.font, sizeof pr.font);
    ends(pr.pubscreen, sizeof pr.pubscreen);
    ends(pr.ttfile, sizeof pr.ttfile);
    ends(pr.browser, sizeof pr.browser);
    ends(pr.extvideo, sizeof pr.extvideo);
    ends(pr.extaudio, sizeof pr.extaudio);
    ends(pr.plugoff, sizeof pr.plugoff);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    auto parts = fuzz::split(data, size, "\n---\n", 2);
    {
        std::ofstream f(host_path("ENV:Zeltrani.prefs"), std::ios::binary | std::ios::trunc);
        f.write(parts[0].data(), std::streamsize(parts[0].size()));
    }
    pr = prefs_defaults();
    int32_t configured = prefs_load();
    if (configured != (pr.host[0] != 0))
        std::abort();
    check();

    std::vector<std::string> words{"zeltrani"};
    for (size_t at = 0; at <= parts[1].size() && !parts[1].empty();) {
        size_t lf = parts[1].find('\n', at);
        words.push_back(parts[1].substr(at, lf == std::string::npos ? std::string::npos : lf - at));
        if (lf == std::string::npos)
            break;
        at = lf + 1;
    }
    std::vector<const char*> argv;
    for (const auto& w : words)
        argv.push_back(w.c_str());
    const prefs_rec before = pr;
    if (!prefs_args(int(argv.size()), argv.data()) && std::memcmp(&before, &pr, sizeof pr) != 0)
        std::abort();
    // The command line may set any number in PORT and SIZE, and LANG and
    // DARK only to 1: the ranges still hold.
    check();

    prefs_save();
    pr = prefs_defaults();
    prefs_load();
    check();
    return 0;
}
