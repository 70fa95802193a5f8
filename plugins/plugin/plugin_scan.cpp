// The plug-in table: scanning PROGDIR:Plugins, reading the scripts' header
// keys, and carrying panels over a rescan.
#include "plugins/plugin/plugin.h"

#include "foundation/log.h"
#include "foundation/mem.h"
#include "platform/dos/locks.h"
#include "platform/dirs.h"
#include "platform/dos/process.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "plugins/plugin/rexx_text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Slots below nplugs are in use. A record owns the text and arg strings of its items, so copying
// one hands over pointers, not strings.
plug_rec plugs[plug_max];
int32_t nplugs = 0;

namespace {

// The previous table during a rescan.
plug_rec previous[plug_max];

constexpr const char* drawer = "PROGDIR:Plugins";

bool ends_with_rexx(const std::string& name)
{
    // ".rexx" alone passes too, which is why both callers also ask for at least 6 characters.
    if (name.size() < 5) return false;
    std::string tail = name.substr(name.size() - 5);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".rexx";
}

// The first `max` bytes of a file; "" when it cannot be read.
std::string read_head(const std::string& name, size_t max)
{
    file_ptr f = file_open_read(name);
    if (!f) return {};
    std::string s(max, '\0');
    s.resize(std::fread(s.data(), 1, max, f.get()));
    return s;
}

// Plain files of a drawer in the order the directory lists them.
std::vector<std::string> plain_files(const std::string& host_dir)
{
    std::vector<dir_entry> entries;
    std::vector<std::string> names;
    if (!dir_list(host_dir, entries)) return names;
    for (const dir_entry& e : entries)
        if (!e.is_dir && file_is_plain(host_dir + "/" + e.name)) names.push_back(e.name);
    return names;
}

// Loose scripts in the program's drawer move into a new Plugins drawer;
// true when the drawer exists afterwards.
bool move_loose_scripts()
{
    std::vector<std::string> picked;
    for (const std::string& n : plain_files(host_path("PROGDIR:"))) {
        if (picked.size() >= 16) break;
        if (n.size() > 60) continue;
        std::string lower = n;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "api.txt") {
            // api.txt goes along whatever it holds, and is enough by itself to have the drawer
            // made.
            picked.push_back(n);
        } else if (n.size() >= 6 && ends_with_rexx(n)) {
            // Only the first 599 bytes are searched for the key; a REXX program without it there
            // stays where it is.
            const std::string head = read_head("PROGDIR:" + n, 599);
            if (head.find("ZT-NAME") != std::string::npos) picked.push_back(n);
        }
    }
    if (picked.empty()) return false;
    if (BPTR made = CreateDir(drawer)) UnLock(made);
    int moved = 0;
    for (const std::string& n : picked)
        if (file_rename("PROGDIR:" + n, std::string(drawer) + "/" + n)) moved++;
    zt_log("wtyczki: przeniesiono %d z %d plikow do PROGDIR:Plugins", moved, static_cast<int>(picked.size()));
    // The result depends on the drawer, not on how many renames worked, so it can be true with
    // moved at 0.
    return dir_exists(drawer);
}

// Whether `name` stands as a whole element of the comma-separated list.
bool listed(const char* list, const char* name)
{
    if (!list) return false;
    const size_t n = std::strlen(name);
    for (const char* p = list; *p;) {
        // The character after the match must end the element: in "mail2,news" the name "mail"
        // meets '2' and fails, while "news" matches at the closing zero.
        if (std::strncmp(p, name, n) == 0 && (p[n] == ',' || p[n] == 0)) return true;
        const char* comma = std::strchr(p, ',');
        if (!comma) break;
        p = comma + 1;
    }
    return false;
}

void copy_field(char* dst, size_t size, const char* src)
{
    std::strncpy(dst, src, size - 1);
    dst[size - 1] = 0;
}

void free_items(plug_rec& r)
{
    for (int i = 0; i < r.nitems; i++) {
        mem_free(r.items[i].text);
        mem_free(r.items[i].arg);
        r.items[i] = {};
    }
    // With the count at 0, a second call has nothing left to free.
    r.nitems = 0;
}

} // namespace

// Tries the key with its language suffix first, then the bare key: lang 0 looks for "ZT-NAME-PL:"
// and then "ZT-NAME:", so a text present only in another language is not found. The first
// occurrence anywhere in the header counts. A key with nothing after it still returns 1, with out
// empty.
int meta(const char* header, const char* key, int lang, char* out, int outsize)
{
    if (!header || outsize <= 0) return 0;
    const char* suffix = lang == 0 ? "-PL" : lang == 2 ? "-DE" : "-EN";
    const std::string h = header;
    std::string k = std::string(key) + suffix + ":";
    size_t at = h.find(k);
    if (at == std::string::npos) {
        k = std::string(key) + ":";
        at = h.find(k);
        if (at == std::string::npos) return 0;
    }
    size_t start = at + k.size();
    size_t end = h.find('\n', start);
    if (end == std::string::npos) end = h.size();
    std::string v = h.substr(start, std::min(end - start, static_cast<size_t>(outsize - 1)));
    const size_t lead = v.find_first_not_of(" \t");
    v = lead == std::string::npos ? "" : v.substr(lead);
    while (!v.empty() && std::strchr("\t\r */", v.back())) v.pop_back();
    std::memcpy(out, v.c_str(), v.size() + 1);
    return 1;
}

int plug_cmp(const void* a, const void* b)
{
    return std::strcmp(static_cast<const plug_rec*>(a)->name, static_cast<const plug_rec*>(b)->name);
}

void plug_clear(plug_rec* rec)
{
    if (rec) free_items(*rec);
}

int plug_scan(int lang, const char* plugoff)
{
    // The item pointers move to previous with this copy. plugs is then zeroed, not freed, and the
    // loop at the end hands them back or frees them.
    std::memcpy(previous, plugs, sizeof plugs);
    std::memset(plugs, 0, sizeof plugs);
    nplugs = 0;

    const char* shown = "PROGDIR:Plugins (brak katalogu)";
    char dir_name[200] = "";
    BPTR lock = Lock(drawer, SHARED_LOCK);
    if (!lock && move_loose_scripts()) lock = Lock(drawer, SHARED_LOCK);
    if (lock) {
        if (!NameFromLock(lock, dir_name, sizeof dir_name)) copy_field(dir_name, sizeof dir_name, drawer);
        shown = dir_name;
        for (const std::string& file : plain_files(host_path(dir_name))) {
            // The limit applies in directory order, before sorting, so with more than 12 scripts
            // the ones kept need not be the first by name.
            if (nplugs >= plug_max) break;
            // 36 characters less the 5 of ".rexx" leave 31, which fills name[32] with its zero.
            if (file.size() < 6 || file.size() > 36 || !ends_with_rexx(file) || file.find(' ') != std::string::npos)
                continue;
            plug_rec& r = plugs[nplugs];
            copy_field(r.name, sizeof r.name, file.substr(0, file.size() - 5).c_str());
            copy_field(r.path, sizeof r.path, dir_name);
            if (!AddPart(r.path, file.c_str(), sizeof r.path)) copy_field(r.path, sizeof r.path, dir_name);
            const std::string head = read_head(r.path, 1599);
            char buf[160];
            const char* title = meta(head.c_str(), "ZT-NAME", lang, buf, sizeof buf) ? buf : r.name;
            plug_text_conv(title, r.title, sizeof r.title);
            if (meta(head.c_str(), "ZT-DESC", lang, buf, sizeof buf)) plug_text_conv(buf, r.desc, sizeof r.desc);
            // Size 3 copies two characters: without an icon key, "mail" gives "ma".
            if (!meta(head.c_str(), "ZT-ICON", lang, r.icon, sizeof r.icon)) copy_field(r.icon, 3, r.name);
            if (meta(head.c_str(), "ZT-INTERVAL", lang, buf, sizeof buf)) r.interval = std::atoi(buf);
            if (meta(head.c_str(), "ZT-OPEN", lang, buf, sizeof buf)) r.open = std::atoi(buf) != 0;
            // An interval of 5 becomes 60, while 0 or less stays as it is and means no timer.
            if (r.interval >= 1 && r.interval <= 59) r.interval = 60;
            r.enabled = listed(plugoff, r.name) ? 0 : 1;
            nplugs++;
        }
        UnLock(lock);
        // Must come before the matching below, which takes addresses of slots in plugs.
        std::qsort(plugs, size_t(nplugs), sizeof(plug_rec), plug_cmp);
    }

    // Panels and timers of plug-ins found again are kept; others are freed.
    for (plug_rec& old : previous) {
        if (!old.name[0]) continue;
        plug_rec* now = nullptr;
        for (int i = 0; i < nplugs; i++)
            if (!std::strcmp(plugs[i].name, old.name)) now = &plugs[i];
        if (now) {
            // Title, path, interval and enabled stay as just read; only run state and panel are
            // taken over. The new record's items are still zero, so overwriting them loses no
            // string.
            now->next_run = old.next_run;
            now->deadline = old.deadline;
            now->ran = old.ran;
            std::memcpy(now->panel_title, old.panel_title, sizeof old.panel_title);
            std::memcpy(now->status, old.status, sizeof old.status);
            now->badge = old.badge;
            std::memcpy(now->items, old.items, sizeof old.items);
            now->nitems = old.nitems;
        } else {
            free_items(old);
        }
    }
    // The strings now belong to plugs or are freed, so previous must not keep pointers to them.
    std::memset(previous, 0, sizeof previous);
    zt_log("wtyczki: %d w %s", nplugs, shown);
    return nplugs;
}
