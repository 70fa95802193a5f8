// The program's own file requester: the entries of one drawer (its parent,
// the drawers, then the files, each group by name), a field for the file's
// name, and OK and Cancel, in a window of its own.
#include "platform/asl/asl.h"
#include "platform/asl/requester_window.h"
#include "platform/amiga/charset.h"
#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

using namespace asl_detail;

namespace {

struct entry {
    std::string name;   // the host's name (UTF-8); ".." for the parent
    bool drawer;
};

// stat() follows links, so a link to a directory counts as a drawer too.
bool is_drawer(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An absolute name replaces the drawer, which lets the user type a full path into the field. The
// root is a case of its own to avoid "//name".
std::string join(const std::string& drawer, const std::string& name)
{
    if (name.empty()) return drawer;
    if (name.front() == '/') return name;
    return drawer == "/" ? "/" + name : drawer + "/" + name;
}

// "/work/src" gives "/work"; "/work" and "/" both give "/", so the result is never empty.
std::string parent_of(const std::string& drawer)
{
    const size_t slash = drawer.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? "/" : drawer.substr(0, slash);
}

// Case is folded byte by byte. The casts matter because tolower() is undefined for negative
// values, which bytes of UTF-8 names can be where char is signed.
bool name_less(const entry& a, const entry& b)
{
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

// A drawer that cannot be opened yields just the parent entry, so the user can still leave it.
std::vector<entry> read_drawer(const std::string& drawer, bool drawers_only)
{
    std::vector<entry> dirs, files;
    if (DIR* d = opendir(drawer.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.empty() || name[0] == '.') continue;   // hidden, "." and ".."
            const bool dir = is_drawer(join(drawer, name));
            if (dir) dirs.push_back({name, true});
            else if (!drawers_only) files.push_back({name, false});
        }
        closedir(d);
    }
    std::sort(dirs.begin(), dirs.end(), name_less);
    std::sort(files.begin(), files.end(), name_less);
    std::vector<entry> out;
    if (drawer != "/") out.push_back({"..", true});
    out.insert(out.end(), dirs.begin(), dirs.end());
    out.insert(out.end(), files.begin(), files.end());
    return out;
}

// The drawer the requester starts in: the asked one, or the nearest drawer
// above it that exists, else the user's home, else the root.
std::string start_drawer(const std::string& asked)
{
    std::string d = asked.empty() ? std::string() : host_path(asked);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    while (d.size() > 1 && d.front() == '/' && !is_drawer(d)) d = parent_of(d);
    // Ending up at "/" does not count as found: "/gone/x" climbs to "/gone", then to "/", and the
    // user's home is tried before the root.
    if (d.size() > 1 && is_drawer(d)) return d;
    if (const char* home = std::getenv("HOME"); home && is_drawer(home)) return home;
    return "/";
}

// One requester from opening to answer. Events handled in run() change the drawer, the selection
// or the field, and draw() shows the result and places the boxes that clicks are tested against.
// Row i of list_ stands for entries_[i], so the two may only be rebuilt together, as load() does.
class file_requester {
public:
    explicit file_requester(const asl_question& q)
        : q_(q), win_(q.window, q.title, 480, 400, 320, 240), drawer_(start_drawer(q.drawer))
    {
        file_ = charset_from_utf8(q.file);
        // The host's name is kept beside the converted one, since characters the program's set
        // lacks turn into '?' and could not be converted back.
        file_raw_ = q.file;
        in_field_ = !q.drawers_only;
        load();
    }

    // Returns false on Cancel, when the window did not open or when waiting ends. `path` is
    // written only when finish() accepts an answer.
    bool run(std::string& path)
    {
        if (!win_.ok()) return false;
        req_event ev;
        while (win_.wait([this] { draw(); }, ev)) {
            switch (ev.kind) {
            case req_event::wheel:
                list_.scroll(ev.code * 3);
                break;
            case req_event::click:
            case req_event::double_click:
                if (ok_.has(ev.x, ev.y)) {
                    // When finish() returns false the requester stays open: the name was empty, it
                    // named a drawer, or replacing a file has to be confirmed.
                    if (finish(path)) return true;
                } else if (cancel_.has(ev.x, ev.y)) {
                    return false;
                } else if (field_.has(ev.x, ev.y)) {
                    in_field_ = true;
                } else if (const int i = list_.at(ev.x, ev.y); i >= 0) {
                    in_field_ = false;
                    // Done before the double click is handled, because it puts a file's name into
                    // the field, where finish() looks for it.
                    pick(i);
                    if (ev.kind == req_event::double_click) {
                        if (entries_[static_cast<size_t>(i)].drawer) enter(i);
                        else if (finish(path)) return true;
                    }
                }
                break;
            case req_event::key: key(ev.code); break;
            case req_event::character:
                if (ev.code == 13) {
                    // Enter opens a chosen drawer from the list, else answers.
                    if (!in_field_ && list_.sel >= 0 && entries_[static_cast<size_t>(list_.sel)].drawer) enter(list_.sel);
                    else if (finish(path)) return true;
                } else if (ev.code == 9) {
                    // With drawers only there is no field to go to, so Tab leaves the list active.
                    in_field_ = !in_field_ && !q_.drawers_only;
                } else if (ev.code == 8) {
                    if (!file_.empty()) file_.pop_back();
                    // Once edited, the text no longer stands for the listed file, so the host's
                    // name is dropped and chosen_path() converts the field instead.
                    file_raw_.clear();
                    in_field_ = !q_.drawers_only;
                } else if (ev.code >= 32 && ev.code != 127 && !q_.drawers_only) {
                    file_ += static_cast<char>(ev.code);
                    file_raw_.clear();
                    in_field_ = true;
                }
                break;
            default: break;
            }
        }
        return false;
    }

private:
    // Has to follow each change of drawer_. The selection is cleared because an index into the old
    // entries means nothing in the new ones.
    void load()
    {
        entries_ = read_drawer(drawer_, q_.drawers_only);
        list_.lines.clear();
        for (const auto& e : entries_)
            list_.lines.push_back(e.name == ".." ? std::string(text("(katalog wyżej)", "(parent drawer)"))
                                                 : charset_from_utf8(e.name) + (e.drawer ? "/" : ""));
        list_.top = 0;
        list_.sel = -1;
    }

    // Selecting a drawer leaves the field alone, so a name typed for saving survives a walk
    // through the drawers.
    void pick(int i)
    {
        list_.choose(i);
        const entry& e = entries_[static_cast<size_t>(list_.sel)];
        if (!e.drawer) {
            file_raw_ = e.name;
            file_ = charset_from_utf8(e.name);
        }
    }

    void enter(int i)
    {
        const entry& e = entries_[static_cast<size_t>(i)];
        // `e` refers into entries_, which load() replaces, so the new path has to be worked out
        // first.
        drawer_ = e.name == ".." ? parent_of(drawer_) : join(drawer_, e.name);
        load();
    }

    void key(int code)
    {
        const int n = static_cast<int>(entries_.size());
        // With no entries the clamp below would get the bounds 0 and -1, which std::clamp does not
        // allow.
        if (n == 0) return;
        int i = list_.sel;
        switch (code) {
        // With nothing selected (-1), Up and Down both start at the first entry; Page Down counts
        // from 0, so with 10 rows it goes to index 10 or the last entry.
        case key_up: i = i < 0 ? 0 : i - 1; break;
        case key_down: i = i < 0 ? 0 : i + 1; break;
        case key_page_up: i = std::max(0, i - list_.rows()); break;
        case key_page_down: i = std::min(n - 1, std::max(0, i) + list_.rows()); break;
        case key_home: i = 0; break;
        case key_end: i = n - 1; break;
        default: return;
        }
        in_field_ = false;
        pick(std::clamp(i, 0, n - 1));
    }

    // Tries to answer with the current state; true means `path` is set and the window may close.
    bool finish(std::string& path)
    {
        if (q_.drawers_only) {
            // With no selection, or with the parent entry selected, the answer is the drawer being
            // shown.
            const bool chosen = list_.sel >= 0 && entries_[static_cast<size_t>(list_.sel)].name != "..";
            path = chosen ? join(drawer_, entries_[static_cast<size_t>(list_.sel)].name) : drawer_;
            return true;
        }
        const std::string full = chosen_path();
        if (full.empty()) return false;
        if (is_drawer(full)) {
            // A drawer's name typed in: go there instead.
            drawer_ = full;
            file_.clear();
            file_raw_.clear();
            load();
            return false;
        }
        // Saving over a file that is there asks once more.
        struct stat st {};
        // lstat() does not follow links, so even a dangling link counts as a file that is there.
        // replace_ remembers the last path asked about: Save on "a.txt", then on an existing
        // "b.txt", then on "a.txt" again asks each time, while a second Save in a row goes
        // through.
        if (q_.save && lstat(full.c_str(), &st) == 0 && replace_ != full) {
            replace_ = full;
            return false;
        }
        path = full;
        return true;
    }

    // The path the field names, "" when it is empty.
    std::string chosen_path() const
    {
        // The host's name comes first because it is exact: with Latin-1 a listed "€.txt" shows as
        // "?.txt", and converting that back would name another file.
        const std::string name = !file_raw_.empty() ? file_raw_ : charset_to_utf8(file_);
        return name.empty() ? std::string() : join(drawer_, name);
    }

    void draw()
    {
        const int w = win_.width(), lh = win_.line_h(), bh = lh + 8;
        win_.begin();
        // The warning is tied to the path the field names now, so editing the name or changing the
        // drawer brings the drawer line back without any reset of replace_.
        if (!replace_.empty() && replace_ == chosen_path())
            win_.text_at(10, 8, text("Ten plik już jest - Zapisz jeszcze raz, aby go zastąpić.",
                                     "This file exists - Save again to replace it."), w - 20);
        else
            win_.text_at(10, 8, std::string(text("Katalog:", "Drawer:")) + " " + charset_from_utf8(drawer_), w - 20, true);
        const char* ok_text = q_.drawers_only ? text("Wybierz", "Choose") : q_.save ? text("Zapisz", "Save") : text("OK", "OK");
        const int by0 = win_.answer_row(ok_text, ok_, cancel_);
        const int fy0 = by0 - 10 - bh;
        list_.row_h = lh;
        list_.area = {10, 8 + lh + 4, w - 11, (q_.drawers_only ? by0 : fy0) - 10};
        win_.list(list_, !in_field_);
        field_ = {};
        if (!q_.drawers_only) {
            const char* label = text("Plik:", "File:");
            win_.label(10, fy0 + (bh - lh + 4) / 2, label);
            field_ = {10 + win_.text_width(label) + 10, fy0, w - 11, fy0 + bh - 1};
            win_.field(field_, file_, in_field_);
        }
        win_.end();
    }

    asl_question q_;
    req_window win_;
    std::string drawer_;       // host path, no trailing '/' (but "/")
    std::vector<entry> entries_;
    list_box list_;
    std::string file_;         // the field, in the program's character set
    std::string file_raw_;     // the host's name when the field holds a listed file's
    bool in_field_ = true;
    std::string replace_;      // a file that is there, which Save once more replaces
    box field_, ok_, cancel_;
};

} // namespace

bool asl_own_file_request(const asl_question& q, std::string& path)
{
    file_requester r(q);
    return r.run(path);
}
