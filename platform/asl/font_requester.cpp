// The font requester: the bitmap fonts by their Amiga names and the
// TrueType files of PROGDIR:Fonts/, each with the sizes it can be used at,
// a sample of the chosen bitmap font, and OK and Cancel, in a window of the
// program's own.
#include "platform/asl/font_requester.h"
#include "platform/asl/requester_window.h"
#include "platform/amiga/charset.h"
#include "platform/dos/locks.h"
#include "platform/fonts/diskfont.h"
#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace asl_detail;

namespace {

struct font_choice {
    std::string name;       // Amiga name ("helvetica.font") or "PROGDIR:Fonts/" + file
    std::string shown;      // the list's line
    std::vector<int> sizes;
    bool truetype = false;
};

// The record behind a font handle: what the tags asked for, and in `chosen` the text that the name
// in fo_Attr points at, which therefore has to live as long as the handle.
struct owned_font {
    FontRequester fo;   // first: the handle given out is its address
    std::string title, initial_name;
    int initial_size = 8, min_h = 8, max_h = 32;
    Window* window = nullptr;
    std::string chosen;
};
static_assert(offsetof(owned_font, fo) == 0);

// The font handles not yet freed, by which they are told from file requesters. Being static inside
// the function, the list is built at first use, whatever the order of static initialisation.
std::vector<owned_font*>& live()
{
    static std::vector<owned_font*> list;
    return list;
}

// The present values serve as fallbacks, so an absent tag changes nothing. This writes to the
// record itself: tags given when asking stay in force for later calls on the same handle.
void read_tags(owned_font& r, const TagItem* tags)
{
    if (const auto* t = reinterpret_cast<const char*>(GetTagData(ASLFO_TitleText, 0, tags))) r.title = t;
    if (const auto* n = reinterpret_cast<const char*>(GetTagData(ASLFO_InitialName, 0, tags))) r.initial_name = n;
    r.initial_size = static_cast<int>(GetTagData(ASLFO_InitialSize, static_cast<uintptr_t>(r.initial_size), tags));
    r.min_h = static_cast<int>(GetTagData(ASLFO_MinHeight, static_cast<uintptr_t>(r.min_h), tags));
    r.max_h = static_cast<int>(GetTagData(ASLFO_MaxHeight, static_cast<uintptr_t>(r.max_h), tags));
    if (auto* w = reinterpret_cast<Window*>(GetTagData(ASLFO_Window, 0, tags))) r.window = w;
}

std::string lower(std::string s)
{
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether a file starts as a TrueType font does.
bool truetype_file(const std::string& path)
{
    // unique_ptr does not call fclose() on null, so a file that cannot be opened simply gives
    // false.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    unsigned char tag[4] = {};
    if (!f || std::fread(tag, 1, 4, f.get()) != 4) return false;
    // Accepts the version number 00 01 00 00 or the letters "true"; a font file starting with
    // "OTTO" is turned down.
    return (tag[0] == 0 && tag[1] == 1 && tag[2] == 0 && tag[3] == 0) ||
           (tag[0] == 't' && tag[1] == 'r' && tag[2] == 'u' && tag[3] == 'e');
}

// Bitmap fonts offer just their own heights within the limits, while a TrueType file offers every
// whole one: 8 to 32 makes 25 sizes.
std::vector<font_choice> fonts_offered(int min_h, int max_h)
{
    std::vector<font_choice> out;
    for (const auto& name : font_names()) {
        font_choice c;
        c.name = name;
        // Cuts the five characters of ".font", so "helvetica.font" is listed as "helvetica".
        c.shown = name.substr(0, name.size() - 5);
        for (int h : font_heights(name))
            if (h >= min_h && h <= max_h) c.sizes.push_back(h);
        // A bitmap font without a height in range is left out, because size() needs one to index.
        if (!c.sizes.empty()) out.push_back(std::move(c));
    }
    std::vector<std::string> files;
    const std::string drawer = host_path("PROGDIR:Fonts");
    if (DIR* d = opendir(drawer.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string file = e->d_name;
            struct stat st {};
            // Only regular files go on to be opened: fopen() on a named pipe would wait for a
            // writer and hang the requester.
            if (file.empty() || file[0] == '.' || stat((drawer + "/" + file).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            if (truetype_file(drawer + "/" + file)) files.push_back(file);
        }
        closedir(d);
    }
    // readdir() promises no order. The sort is by byte value, so upper case comes before lower
    // case.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        font_choice c;
        c.name = "PROGDIR:Fonts/" + file;
        c.shown = charset_from_utf8(file) + " (TrueType)";
        for (int h = min_h; h <= max_h; ++h) c.sizes.push_back(h);
        c.truetype = true;
        out.push_back(std::move(c));
    }
    return out;
}

// One asking of a font handle. Rows of names_ match fonts_ by index, and rows of sizes_ match the
// sizes of the selected font, so a new font always means a new size list. The answer goes into the
// caller's record, which outlives this window.
class font_window {
public:
    explicit font_window(owned_font& r)
        : r_(r), win_(r.window, r.title, 460, 380, 340, 260), fonts_(fonts_offered(r.min_h, r.max_h))
    {
        for (const auto& f : fonts_) names_.lines.push_back(f.shown);
        // The font asked for, by Amiga name or by its file's name.
        const std::string want = lower(r.initial_name);
        // Appended rather than concatenated: GCC 12 takes "/" + s for an
        // overlapping copy in the optimised build.
        std::string want_file(1, '/');
        // The slash in front makes the whole file name match: "/sans.ttf" ends
        // "progdir:fonts/sans.ttf" but not "progdir:fonts/opensans.ttf".
        want_file += lower(std::string(FilePart(want.c_str())));
        // Without a match the first font is selected; of several matches the last one wins.
        int at = 0;
        for (size_t i = 0; i < fonts_.size(); ++i) {
            const std::string n = lower(fonts_[i].name);
            if (n == want || (fonts_[i].truetype && !want.empty() && n.ends_with(want_file)))
                at = static_cast<int>(i);
        }
        names_.choose(at);
        sizes_for(r.initial_size);
    }
    // Releases the last sample font; draw() closes the earlier ones as it replaces them.
    ~font_window() { CloseFont(sample_); }

    // OK, Enter and a double click in either list answer with the current font and size; Cancel,
    // or an end to the waiting, gives false and leaves the record's last answer as it was.
    bool run()
    {
        if (!win_.ok() || fonts_.empty()) return false;
        req_event ev;
        while (win_.wait([this] { draw(); }, ev)) {
            switch (ev.kind) {
            // The wheel goes to the sizes when the pointer is over them, and from anywhere else to
            // the fonts.
            case req_event::wheel:
                (sizes_.area.has(ev.x, ev.y) ? sizes_ : names_).scroll(ev.code * 3);
                break;
            case req_event::click:
            case req_event::double_click:
                if (ok_.has(ev.x, ev.y)) return finish();
                if (cancel_.has(ev.x, ev.y)) return false;
                if (const int i = names_.at(ev.x, ev.y); i >= 0) {
                    on_sizes_ = false;
                    pick_font(i);
                    if (ev.kind == req_event::double_click) return finish();
                } else if (const int k = sizes_.at(ev.x, ev.y); k >= 0) {
                    on_sizes_ = true;
                    sizes_.choose(k);
                    if (ev.kind == req_event::double_click) return finish();
                }
                break;
            case req_event::key: key(ev.code); break;
            case req_event::character:
                if (ev.code == 13) return finish();
                if (ev.code == 9) on_sizes_ = !on_sizes_;
                break;
            default: break;
            }
        }
        return false;
    }

private:
    const font_choice& font() const { return fonts_[static_cast<size_t>(names_.sel)]; }

    // Fills the size list for the chosen font, keeping the size nearest to `want`.
    void sizes_for(int want)
    {
        const auto& s = font().sizes;
        sizes_.lines.clear();
        int at = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            sizes_.lines.push_back(std::to_string(s[i]));
            // The strict comparison keeps the earlier size on a tie: for 10 out of 9, 11 and 13
            // the choice is 9.
            if (std::abs(s[i] - want) < std::abs(s[static_cast<size_t>(at)] - want)) at = static_cast<int>(i);
        }
        sizes_.top = 0;
        sizes_.choose(at);
    }

    int size() const { return font().sizes[static_cast<size_t>(std::max(0, sizes_.sel))]; }

    void pick_font(int i)
    {
        // Read before the selection moves, since size() looks into the selected font. Going from
        // 18 to a font with 13 and 24 lands on 13, and the next change starts from that 13, not
        // from 18.
        const int keep = size();
        names_.choose(i);
        sizes_for(keep);
    }

    void key(int code)
    {
        // Keys act on the active list, the one Tab or the last click made current.
        list_box& l = on_sizes_ ? sizes_ : names_;
        const int n = static_cast<int>(l.lines.size());
        int i = l.sel;
        switch (code) {
        case key_up: i -= 1; break;
        case key_down: i += 1; break;
        case key_page_up: i -= l.rows(); break;
        case key_page_down: i += l.rows(); break;
        case key_home: i = 0; break;
        case key_end: i = n - 1; break;
        default: return;
        }
        // Steps past an end stop there: Page Up from row 3 with 10 rows gives -7, which becomes 0.
        i = std::clamp(i, 0, n - 1);
        // A new size needs no more than the selection, but a new font has to go through
        // pick_font() to refill the sizes.
        if (on_sizes_) sizes_.choose(i);
        else pick_font(i);
    }

    bool finish()
    {
        // Copied because fonts_ goes away with the window, while fo_Attr keeps a bare pointer to
        // the text. That pointer holds until the next answer on this handle or until it is freed.
        r_.chosen = font().name;
        r_.fo.fo_Attr = {r_.chosen.c_str(), static_cast<UWORD>(size()), 0, 0};
        return true;
    }

    void draw()
    {
        const int w = win_.width(), lh = win_.line_h();
        win_.begin();
        const int size_w = std::max(70, win_.text_width(text("Rozmiar", "Size")) + 16);
        // Box edges are inclusive, hence the + 1: in a window 460 wide a column of 70 runs from
        // 380 to 449.
        const int sx0 = w - 11 - size_w + 1;
        win_.label(10, 8, text("Czcionka", "Font"));
        win_.label(sx0, 8, text("Rozmiar", "Size"));
        const int by0 = win_.answer_row(text("OK", "OK"), ok_, cancel_);
        // The sample grows with the font, at the cost of the lists above it: size 32 takes 44
        // pixels, while sizes up to 28 stay at the minimum of 40.
        const int sample_h = std::max(40, size() + 12);
        const int py0 = by0 - 10 - sample_h;
        names_.row_h = sizes_.row_h = lh;
        names_.area = {10, 8 + lh + 4, sx0 - 10, py0 - 10};
        sizes_.area = {sx0, 8 + lh + 4, w - 11, py0 - 10};
        win_.list(names_, !on_sizes_);
        win_.list(sizes_, on_sizes_);
        const box sample_box{10, py0, w - 11, py0 + sample_h - 1};
        if (!font().truetype) {
            // Drawing happens far more often than the choice changes, so the font is opened anew
            // only for another name or height. A failed open leaves null and is tried again at the
            // next draw.
            if (!sample_ || sample_name_ != font().name || sample_->tf_YSize != size()) {
                CloseFont(sample_);
                TextAttr attr{font().name.c_str(), static_cast<UWORD>(size()), 0, 0};
                sample_ = OpenDiskFont(&attr);
                sample_name_ = font().name;
            }
            win_.sample(sample_box, sample_, "AaBbCc 0123 - Zeltrani");
        } else {
            // sample_ is left open here, so going back to the same bitmap font and size needs no
            // new open.
            win_.sample(sample_box, nullptr, "");
            win_.text_at(16, py0 + (sample_h - lh) / 2, text("Czcionka TrueType - rysuje ją program", "TrueType font - drawn by the program"),
                         w - 32, true);
        }
        win_.end();
    }

    owned_font& r_;
    req_window win_;
    std::vector<font_choice> fonts_;
    list_box names_, sizes_;
    bool on_sizes_ = false;
    TextFont* sample_ = nullptr;
    std::string sample_name_;
    box ok_, cancel_;
};

} // namespace

namespace asl_detail {

APTR font_request_alloc(const TagItem* tags)
{
    auto r = std::make_unique<owned_font>();
    read_tags(*r, tags);
    // Entered in the list while `r` still owns the record, so that it is freed should push_back()
    // throw. Without the entry AslRequest and FreeAslRequest would take the handle for a file
    // requester.
    live().push_back(r.get());
    return &r.release()->fo;
}

// The pointer is compared but never followed, so handles of file requesters can be passed in as
// well.
bool font_request_is(APTR req)
{
    const auto& l = live();
    return std::find(l.begin(), l.end(), static_cast<owned_font*>(req)) != l.end();
}

void font_request_free(APTR req)
{
    auto& l = live();
    // The entry has to go along with the record: a later file requester could be given the same
    // address and would then pass for a font requester.
    l.erase(std::remove(l.begin(), l.end(), static_cast<owned_font*>(req)), l.end());
    std::unique_ptr<owned_font> gone(static_cast<owned_font*>(req));
}

// The window exists just for this call; what remains is the answer in fo_Attr and the tags, now
// part of the record.
BOOL font_request_ask(APTR req, const TagItem* tags)
{
    auto* r = static_cast<owned_font*>(req);
    read_tags(*r, tags);
    font_window w(*r);
    return w.run() ? 1 : 0;
}

} // namespace asl_detail
