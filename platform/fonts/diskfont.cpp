// Opening bitmap fonts by name: the family table, the choice of a file by
// height, and the shared list of open fonts.
#include "platform/fonts/diskfont.h"
#include "platform/fonts/pcf.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

struct family {
    const char* name;     // Amiga name without ".font"
    bool misc;            // in the misc folder, else the 75 dpi one
    const char* regular;  // file name prefix of the regular weight (before the size)
    const char* bold;     // and of the bold weight
};

// For the misc families the weight letter follows the size, and an empty one means regular; for
// the others the prefix comes before the point size. topaz and fixed draw on the same files but
// are kept apart as open fonts by their names.
constexpr family families[] = {
    {"topaz", true, "", "B"},
    {"fixed", true, "", "B"},
    {"helvetica", false, "helvR", "helvB"},
    {"times", false, "timR", "timB"},
    {"courier", false, "courR", "courB"},
    {"newcentury", false, "ncenR", "ncenB"},
};

std::string misc_folder = "/usr/share/fonts/X11/misc";
std::string dpi75_folder = "/usr/share/fonts/X11/75dpi";

struct open_font {
    // Held by pointer, so the TextFont handed to callers keeps its address while the list grows.
    std::unique_ptr<font_detail::loaded_font> font;
    std::string amiga_name;   // lower case, with ".font"
    // The style asked for, FSF_BOLD or 0, even where only regular files were found; share()
    // matches on it.
    UBYTE style;
};
std::vector<open_font>& open_fonts()
{
    static std::vector<open_font> list;
    return list;
}

// Heights of the files already looked at.
std::map<std::string, int>& height_cache()
{
    static std::map<std::string, int> cache;
    return cache;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    // tolower() takes no negative values such as a plain char above 127 may be.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const family* find_family(const std::string& amiga_name)
{
    std::string base = amiga_name;
    // The suffix is optional: "topaz.font" and "topaz" both find topaz.
    if (base.size() > 5 && base.ends_with(".font")) base.resize(base.size() - 5);
    for (const auto& f : families)
        if (base == f.name) return &f;
    return nullptr;
}

// Skips a run of digits; false when there is none.
bool digits(std::string_view& s)
{
    size_t n = 0;
    while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) ++n;
    s.remove_prefix(n);
    return n > 0;
}

// Whether a file name is one of the family's Latin-1 files: "WxH" (misc,
// followed by the weight letter) or the weight prefix and the point size,
// then "-ISO8859-1.pcf" or "-ISO8859-1.pcf.gz".
bool family_file(const family& fam, bool bold, std::string_view s)
{
    // Example: "8x13B-ISO8859-1.pcf.gz" loses "8", "x", "13" and "B" for bold, and the rest
    // matches. For regular the "B" stays and the file is refused.
    if (fam.misc) {
        if (!digits(s) || !s.starts_with("x")) return false;
        s.remove_prefix(1);
        if (!digits(s)) return false;
        const std::string_view weight = bold ? fam.bold : fam.regular;
        if (!s.starts_with(weight)) return false;
        s.remove_prefix(weight.size());
    } else {
        const std::string_view prefix = bold ? fam.bold : fam.regular;
        if (!s.starts_with(prefix)) return false;
        s.remove_prefix(prefix.size());
        if (!digits(s)) return false;
    }
    return s == "-ISO8859-1.pcf" || s == "-ISO8859-1.pcf.gz";
}

std::vector<std::string> family_files(const family& fam, bool bold)
{
    std::vector<std::string> out;
    const std::string& folder = fam.misc ? misc_folder : dpi75_folder;
    DIR* d = opendir(folder.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d))
        if (family_file(fam, bold, e->d_name)) out.push_back(folder + "/" + e->d_name);
    closedir(d);
    // readdir() gives no fixed order; sorting makes the choice between files of equal height the
    // same each time.
    std::sort(out.begin(), out.end());
    return out;
}

std::unique_ptr<font_detail::loaded_font> load(const std::string& path)
{
    std::vector<uint8_t> data;
    if (!font_detail::read_font_file(path, data)) return nullptr;
    auto f = font_detail::pcf_parse(data);
    if (f) f->file = path;
    return f;
}

int file_height(const std::string& path)
{
    auto& cache = height_cache();
    if (auto it = cache.find(path); it != cache.end()) return it->second;
    auto f = load(path);
    const int h = f ? f->tf.tf_YSize : -1;
    // A file that cannot be read is kept as -1, so it is not tried again until font_set_folders()
    // clears the cache.
    cache[path] = h;
    return h;
}

// The open font of that name, style and height, with one more holder.
TextFont* share(const std::string& name, UBYTE style, int height, bool nearest)
{
    TextFont* best = nullptr;
    int best_d = 1 << 30;
    for (auto& of : open_fonts()) {
        if (of.amiga_name != name || of.style != style) continue;
        const int d = std::abs(of.font->tf.tf_YSize - height);
        // On equal distance the smaller height wins: for 12, with 10 and 14 open, the result is
        // 10.
        if (d < best_d || (d == best_d && of.font->tf.tf_YSize < best->tf_YSize)) best = &of.font->tf, best_d = d;
    }
    if (!best || (!nearest && best_d != 0)) return nullptr;
    ++best->tf_Accessors;
    return best;
}

} // namespace

TextFont* OpenDiskFont(const TextAttr* attr)
{
    if (!attr || !attr->ta_Name) return nullptr;
    const std::string name = lower(attr->ta_Name);
    const UBYTE style = attr->ta_Style & FSF_BOLD;
    if (TextFont* f = share(name, style, attr->ta_YSize, false)) return f;
    const family* fam = find_family(name);
    if (!fam) return nullptr;
    auto files = family_files(*fam, style != 0);
    // Noted before the fallback to regular files, so FSF_BOLD is set only when the glyphs came
    // from bold files.
    const bool bold_files = style && !files.empty();
    if (files.empty() && style) files = family_files(*fam, false);
    std::string best;
    int best_h = -1, best_d = 1 << 30;
    for (const auto& file : files) {
        const int h = file_height(file);
        if (h < 1) continue;
        const int d = std::abs(h - static_cast<int>(attr->ta_YSize));
        // Same rule as in share(); among files of equal height the first in sorted order stays.
        if (d < best_d || (d == best_d && h < best_h)) best = file, best_h = h, best_d = d;
    }
    if (best.empty()) return nullptr;
    // The nearest height may be open already.
    if (TextFont* f = share(name, style, best_h, false)) return f;
    auto f = load(best);
    if (!f) return nullptr;
    if (bold_files) f->tf.tf_Style |= FSF_BOLD;
    f->name = name;
    // Points into the font's own name, so that string must not change while the font is open.
    f->tf.tf_Message.mn_Node.ln_Name = f->name.c_str();
    f->tf.tf_Accessors = 1;
    // Taken before the move below, which empties f; the object itself stays where it is.
    TextFont* tf = &f->tf;
    open_fonts().push_back({std::move(f), name, style});
    return tf;
}

// Unlike OpenDiskFont(), takes any open height of the name and style, however far off, before
// turning to files; only topaz gets that far.
TextFont* OpenFont(const TextAttr* attr)
{
    if (!attr || !attr->ta_Name) return nullptr;
    const std::string name = lower(attr->ta_Name);
    const UBYTE style = attr->ta_Style & FSF_BOLD;
    if (TextFont* f = share(name, style, attr->ta_YSize, true)) return f;
    // The built-in font is always there.
    if (name == "topaz.font") {
        // Heights below 9 ask for 8, others for 9; OpenDiskFont() then finds the nearest file and
        // lists the font for later calls.
        TextAttr topaz{"topaz.font", static_cast<UWORD>(attr->ta_YSize < 9 ? 8 : 9), style, 0};
        return OpenDiskFont(&topaz);
    }
    return nullptr;
}

void CloseFont(TextFont* font)
{
    if (!font) return;
    auto& list = open_fonts();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (&it->font->tf != font) continue;
        // At zero the erase frees the font with its bitmaps, so the pointer is dead afterwards;
        // returning at once avoids the iterator that erase() made invalid.
        if (font->tf_Accessors > 0 && --font->tf_Accessors == 0) list.erase(it);
        return;
    }
}

std::string font_file(const TextFont* font)
{
    for (const auto& of : open_fonts())
        if (&of.font->tf == font) return of.font->file;
    return {};
}

void font_set_folders(const std::string& misc, const std::string& dpi75)
{
    misc_folder = misc.empty() ? "/usr/share/fonts/X11/misc" : misc;
    dpi75_folder = dpi75.empty() ? "/usr/share/fonts/X11/75dpi" : dpi75;
    // Forgets the heights, failures included, so the files are looked at anew; open fonts stay as
    // they are.
    height_cache().clear();
}

std::vector<std::string> font_names()
{
    std::vector<std::string> out;
    for (const auto& fam : families)
        if (!family_files(fam, false).empty()) out.push_back(std::string(fam.name) + ".font");
    return out;
}

std::vector<int> font_heights(const std::string& name)
{
    std::vector<int> out;
    const family* fam = find_family(lower(name));
    if (!fam) return out;
    for (const auto& file : family_files(*fam, false))
        if (const int h = file_height(file); h > 0) out.push_back(h);
    std::sort(out.begin(), out.end());
    // unique() drops only neighbours, hence the sort before it: 14, 10, 14 becomes 10, 14.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}
