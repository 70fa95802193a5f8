// The program's TrueType fonts: the two faces loaded whole, rendered into
// font strips at the three sizes and wrapped as TextFonts.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/log.h"
#include "gui/draw/canvas.h"
#include "gui/draw/fonts.h"
#include "gui/prefs/prefs.h"
#include "gui/text/texts.h"
#include "gui/ttf/ttf.h"
#include "platform/files.h"
#include "platform/paths.h"

const char tt_name[] = "zeltrani-tt.font";

namespace {

constexpr long max_font_file = 4194303;
constexpr const char* default_regular = "ZEZivo-Rovover.uze";
constexpr const char* default_bold = "SLSans-Bold.ttf";

// A TextFont made from a font strip, with its own copy of the one-bit strip.
struct tt_font_rec {
    TextFont tf;
    ttf_strip* strip = nullptr;
    std::vector<UBYTE> chardata;
};
std::unique_ptr<tt_font_rec> tt_rec[3][2];
// The log line of the last TrueType failure, "" when the fonts opened.
std::string tt_why;

// Notes why the fonts cannot be used: the log line (written now and again
// by fonts_report once the log is open at start-up) and the text for the
// user.
void tt_failed(std::string why, const std::string& user)
{
    tt_why = std::move(why);
    zt_log("%s", tt_why.c_str());
    const size_t keep = std::min(user.size(), sizeof fonts.tt_err - 1);
    std::memcpy(fonts.tt_err, user.data(), keep);
    fonts.tt_err[keep] = 0;
}

// AmigaPL bytes of the Polish letters and their code points.
constexpr uint16_t amigapl[18][2] = {
    {0xE2, 0x0105}, {0xEA, 0x0107}, {0xEB, 0x0119}, {0xEE, 0x0142}, {0xEF, 0x0144}, {0xF3, 0x00F3},
    {0xF4, 0x015B}, {0xFA, 0x017A}, {0xFB, 0x017C}, {0xC2, 0x0104}, {0xCA, 0x0106}, {0xCB, 0x0118},
    {0xCE, 0x0141}, {0xCF, 0x0143}, {0xD3, 0x00D3}, {0xD4, 0x015A}, {0xDA, 0x0179}, {0xDB, 0x017B},
};

bool ends_with_nocase(std::string_view s, std::string_view tail)
{
    if (s.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

// A name taken as a full path: it names a device (':') or, on this host, is
// an absolute path.
bool full_path(const char* name) { return std::strchr(name, ':') || name[0] == '/'; }

// The file part of a path: what follows the last '/' or ':'.
const char* file_part(const char* path)
{
    const char* p = path;
    for (const char* s = path; *s; ++s)
        if (*s == '/' || *s == ':') p = s + 1;
    return p;
}

} // namespace

std::string otag_ttf_name(std::span<const uint8_t> otag)
{
    for (size_t i = 4; i < otag.size(); ++i) {
        if (otag[i] != 0) continue;
        size_t s = i;
        while (s > 0 && otag[s - 1] >= 32 && otag[s - 1] <= 126) --s;
        if (i - s > 251) continue;
        const std::string name(reinterpret_cast<const char*>(otag.data()) + s, i - s);
        if (ends_with_nocase(name, ".ttf")) return name;
    }
    return {};
}

namespace {

void make_map()
{
    if (pr.charset == 1) {
        ttf_map_latin2(fonts.map);
        return;
    }
    ttf_map_latin1(fonts.map);
    if (pr.charset == 2)
        for (const auto& m : amigapl) fonts.map[m[0]] = m[1];
}

// Opens a face from a loaded file; a file that is no font is dropped.
void open_face(int weight)
{
    if (fonts.tt_data[weight].empty()) return;
    fonts.tt_face[weight] = ttf_open(fonts.tt_data[weight].data(), static_cast<int64_t>(fonts.tt_data[weight].size()));
    if (!fonts.tt_face[weight]) fonts.tt_data[weight].clear();
}

// Renders one size and weight and wraps the strip as a TextFont.
void make_font(int which, int weight, int size)
{
    ttf_strip* strip = ttf_render2(fonts.tt_face[weight], std::clamp(size, 8, 40), fonts.map, fonts.tt_aa);
    if (!strip) return;
    auto rec = std::make_unique<tt_font_rec>();
    rec->strip = strip;
    const size_t bytes = static_cast<size_t>(strip->height) * static_cast<size_t>(strip->modulo);
    rec->chardata.assign(std::max<size_t>(bytes, 2), 0);
    std::memcpy(rec->chardata.data(), strip->bits, bytes);
    TextFont& tf = rec->tf;
    tf.tf_Message.mn_Node.ln_Type = NT_FONT;
    tf.tf_Message.mn_Node.ln_Name = tt_name;
    tf.tf_YSize = static_cast<UWORD>(strip->height);
    tf.tf_Style = weight ? FSF_BOLD : 0;
    tf.tf_Flags = FPF_PROPORTIONAL | FPF_DESIGNED;
    tf.tf_XSize = static_cast<UWORD>(strip->nominal);
    tf.tf_Baseline = static_cast<UWORD>(strip->baseline);
    tf.tf_BoldSmear = 1;
    tf.tf_LoChar = 32;
    tf.tf_HiChar = 255;
    tf.tf_CharData = rec->chardata.data();
    tf.tf_Modulo = static_cast<UWORD>(strip->modulo);
    tf.tf_CharLoc = strip->loc;
    tf.tf_CharSpace = strip->space;
    tf.tf_CharKern = strip->kern;
    fonts.tt_f[which][weight] = &rec->tf;
    tt_rec[which][weight] = std::move(rec);
}

} // namespace

std::vector<uint8_t> tt_load(const char* name)
{
    std::vector<uint8_t> data;
    std::string tries[3];
    int n = 0;
    if (full_path(name)) {
        tries[n++] = name;
    } else {
        tries[n++] = std::string("PROGDIR:Fonts/") + name;
        tries[n++] = std::string("PROGDIR:") + name;
        const std::string beside = path_progdir();
        if (beside != host_path("PROGDIR:")) tries[n++] = beside + "/Fonts/" + name;
    }
    for (int i = 0; i < n; ++i) {
        if (tries[i].size() > 259) continue;
        file_ptr f = file_open_read(tries[i]);
        if (!f) continue;
        if (std::fseek(f.get(), 0, SEEK_END) != 0) continue;
        const long length = std::ftell(f.get());
        if (length < 1 || length > max_font_file || std::fseek(f.get(), 0, SEEK_SET) != 0) continue;
        data.resize(static_cast<size_t>(length));
        if (std::fread(data.data(), 1, data.size(), f.get()) != data.size()) {
            data.clear();
            continue;
        }
        return data;
    }
    return {};
}

const ttf_strip* tt_strip(const TextFont* font)
{
    if (!font || font->tf_Message.mn_Node.ln_Name != tt_name) return nullptr;
    for (auto& row : tt_rec)
        for (auto& rec : row)
            if (rec && &rec->tf == font) return rec->strip;
    return nullptr;
}

void tt_free()
{
    for (int which = 0; which < 3; ++which)
        for (int weight = 0; weight < 2; ++weight) {
            if (tt_rec[which][weight]) ttf_free_bitmap(tt_rec[which][weight]->strip);
            tt_rec[which][weight].reset();
            fonts.tt_f[which][weight] = nullptr;
        }
    for (int weight = 0; weight < 2; ++weight) {
        if (fonts.tt_face[weight]) ttf_close(fonts.tt_face[weight]);
        fonts.tt_face[weight] = nullptr;
        fonts.tt_data[weight] = {};
    }
    fonts.tt_on = 0;
    fonts.tt_aa = 0;
}

int32_t tt_open(int32_t normal, int32_t small, int32_t big)
{
    fonts.tt_err[0] = 0;
    tt_why.clear();
    tt_free();
    if (pr.ttfile[0] == 0 || std::strstr(pr.ttfile, default_regular)) {
        fonts.tt_data[0] = tt_load(default_regular);
        open_face(0);
        fonts.tt_data[1] = tt_load(default_bold);
        open_face(1);
        if (!fonts.tt_face[0]) {
            // The program's own font is missing: the system font takes its
            // place, and the user is told so instead of seeing "SL Sans".
            tt_failed(std::string("czcionka TTF: nie moge otworzyc PROGDIR:Fonts/") + default_regular,
                      S("Nie ma czcionki SL Sans (Fonts/) - używam czcionki systemowej",
                        "SL Sans font not found (Fonts/) - using the system font"));
            tt_free();
            return 0;
        }
        if (!fonts.tt_face[1]) zt_log("czcionka TTF: nie moge otworzyc PROGDIR:Fonts/%s", default_bold);
    } else {
        std::string path = pr.ttfile;
        if (std::strlen(pr.ttfile) > 5 && ends_with_nocase(pr.ttfile, ".otag")) {
            const std::string name = otag_ttf_name(tt_load(pr.ttfile));
            if (!name.empty())
                path = full_path(name.c_str()) ? name : "FONTS:" + name;
            else
                zt_log("czcionka: w %s nie ma pliku .ttf", pr.ttfile);
        }
        fonts.tt_data[0] = tt_load(path.c_str());
        open_face(0);
        if (!fonts.tt_face[0]) {
            tt_failed(std::string("czcionka TTF: nie moge otworzyc ") + pr.ttfile,
                      std::string(S("Nie mogę użyć czcionki (tylko TrueType .ttf):",
                                    "Can't use this font (TrueType .ttf only):")) +
                          " " + file_part(pr.ttfile));
            tt_free();
            return 0;
        }
    }
    make_map();
    fonts.tt_aa = (pr.truetype == 2 && canvas.scr_depth > 8 && canvas.cgx_on) ? 1 : 0;
    const int32_t sizes[3] = {normal, small, big};
    for (int which = 0; which < 3; ++which)
        for (int weight = 0; weight < 2; ++weight)
            if (fonts.tt_face[weight]) make_font(which, weight, sizes[which]);
    if (!fonts.tt_f[0][0] || !fonts.tt_f[1][0] || !fonts.tt_f[2][0]) {
        tt_free();
        return 0;
    }
    fonts.f_norm = fonts.tt_f[0][0];
    fonts.f_small = fonts.tt_f[1][0];
    fonts.f_big = fonts.tt_f[2][0];
    fonts.tt_on = 1;
    return 1;
}

void fonts_report()
{
    if (tt_why.empty()) return;
    zt_log("%s", tt_why.c_str());
}
