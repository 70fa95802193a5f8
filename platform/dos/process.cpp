// Process services on the host.
#include "platform/dos/process.h"
#include "platform/clock.h"
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// All callers share this one object, and it lasts as long as the program.
Process* this_process()
{
    static Process self;
    return &self;
}

void Delay(LONG ticks)
{
    // Zero and negative delays return here and do not reach a sleep hook.
    if (ticks > 0) clock_sleep_ticks(static_cast<int>(ticks));
}

BOOL GetProgramName(char* buffer, LONG len)
{
    if (!buffer || len <= 0) return 0;
    char path[4096];
    // readlink does not add a NUL, so one byte is held back for it.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = 0;
    const char* name = std::strrchr(path, '/');
    // Only the file name is returned, without its folder.
    name = name ? name + 1 : path;
    if (std::strlen(name) + 1 > static_cast<size_t>(len)) return 0;
    std::memcpy(buffer, name, std::strlen(name) + 1);
    return 1;
}

BOOL DeleteFile(const char* name)
{
    if (!name) return 0;
    const std::string path = host_path(name);
    // unlink does not remove folders, so rmdir is tried next, and that removes only empty ones.
    return ::unlink(path.c_str()) == 0 || ::rmdir(path.c_str()) == 0;
}

BPTR CreateDir(const char* name)
{
    if (!name) return nullptr;
    const std::string path = host_path(name);
    // Fails when the name already exists. The new drawer is open to its owner only, and the caller
    // must UnLock the lock returned.
    if (::mkdir(path.c_str(), 0700) != 0) return nullptr;
    return Lock(name, SHARED_LOCK);
}

namespace {

// Amiga language names of the languages the program knows, and a few more.
const char* language_name(const std::string& code)
{
    static const struct {
        const char* code;
        const char* name;
    } names[] = {{"pl", "polski"}, {"de", "deutsch"}, {"en", "english"}, {"fr", "français"}, {"it", "italiano"},
                 {"es", "español"}, {"nl", "nederlands"}, {"cs", "czech"}, {"sv", "svenska"}, {"da", "dansk"}};
    // Two letters must match and then end or meet a separator: "de_DE.UTF-8" gives "deutsch",
    // while "deu" and "C" give nothing.
    for (const auto& n : names)
        if (code.compare(0, 2, n.code) == 0 && (code.size() == 2 || code[2] == '_' || code[2] == '.' || code[2] == '@'))
            return n.name;
    return nullptr;
}

// `locale` must stay the first member: callers hold a pointer to it, and CloseLocale casts that
// back to the whole object. The string keeps the text behind loc_LocaleName alive.
struct owned_locale {
    Locale locale;
    std::string locale_name;
};

} // namespace

// The name argument is ignored; the locale comes from the environment. The caller owns the result
// until CloseLocale.
Locale* OpenLocale(const char*)
{
    auto o = std::make_unique<owned_locale>();
    std::vector<const char*> prefs;
    // A list separated by colons, best first. Unknown entries are skipped, so "pl:xx:de" gives
    // "polski" and "deutsch", and at most 9 are kept.
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string l = list;
        size_t start = 0;
        while (start < l.size() && prefs.size() < 9) {
            size_t end = l.find(':', start);
            if (end == std::string::npos) end = l.size();
            if (const char* n = language_name(l.substr(start, end - start))) prefs.push_back(n);
            start = end + 1;
        }
    }
    const char* lang = nullptr;
    // The first variable that is set and not empty decides, even if its language is unknown:
    // LC_ALL=C with LANG=pl_PL gives "english".
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(var); v && *v) {
            o->locale_name = v;
            lang = language_name(v);
            break;
        }
    o->locale.loc_LanguageName = lang ? lang : "english";
    // Taken only after the string has its final value, as an assignment could move its text.
    o->locale.loc_LocaleName = o->locale_name.c_str();
    // Without a usable LANGUAGE list, the locale's own language is the one preference, so the
    // first slot is always filled.
    if (prefs.empty()) prefs.push_back(o->locale.loc_LanguageName);
    for (size_t i = 0; i < prefs.size() && i < 9; ++i) o->locale.loc_PrefLanguages[i] = prefs[i];
    return &o.release()->locale;
}

// Accepts only a pointer from OpenLocale or NULL, since it frees the whole owned_locale around it.
void CloseLocale(Locale* locale) { std::unique_ptr<owned_locale> gone(reinterpret_cast<owned_locale*>(locale)); }
