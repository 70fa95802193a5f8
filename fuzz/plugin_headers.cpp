// A plug-in script as the scan finds it in the Plugins drawer: its header
// keys (name, description, icon, interval, start on opening) in each
// language, and the list of switched-off plug-ins. The first input byte
// picks the language, the input up to the first line feed after it is the
// switched-off list, and the rest is the script. Every field of the record
// must end inside it.
#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "plugins/plugin/plugin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::setup();
    fuzz::reader in(data, size);
    const int lang = in.byte() % 3;
    std::string rest(in.take(in.left()));
    const size_t lf = rest.find('\n');
    const std::string plugoff = lf == std::string::npos ? "" : rest.substr(0, lf).c_str();
    const std::string script = lf == std::string::npos ? rest : rest.substr(lf + 1);

    static bool made = false;
    if (!made) {
        dir_create("PROGDIR:Plugins");
        made = true;
    }
    {
        std::FILE* f = std::fopen(host_path("PROGDIR:Plugins/fuzz.rexx").c_str(), "wb");
        if (!f)
            std::abort();
        std::fwrite(script.data(), 1, script.size(), f);
        std::fclose(f);
    }
    const int n = plug_scan(lang, plugoff.c_str());
    if (n < 0 || n > 1 || n != nplugs)
        std::abort();
    for (int i = 0; i < nplugs; i++) {
        const plug_rec& r = plugs[i];
        fuzz::must_end(r.name, sizeof r.name);
        fuzz::must_end(r.title, sizeof r.title);
        fuzz::must_end(r.desc, sizeof r.desc);
        fuzz::must_end(r.icon, sizeof r.icon);
        fuzz::must_end(r.path, sizeof r.path);
    }
    // The keys read straight from the text, with small and large buffers.
    const std::string head = script.c_str();
    for (const char* key : {"ZT-NAME", "ZT-DESC", "ZT-ICON", "ZT-INTERVAL", "ZT-OPEN", ""}) {
        char small[4], big[300];
        std::memset(small, 'x', sizeof small);
        if (meta(head.c_str(), key, lang, small, sizeof small))
            fuzz::must_end(small, sizeof small);
        if (meta(head.c_str(), key, lang, big, sizeof big))
            fuzz::must_end(big, sizeof big);
    }
    for (int i = 0; i < nplugs; i++)
        plug_clear(&plugs[i]);
    return 0;
}
