/*
 * Keeps the settings record in a text file of KEY=value lines. Loading opens the first file found
 * and passes each pair to apply, which changes the field the key names and, for settings with a
 * fixed range, corrects the number; a setting without a line keeps what the record held. Saving
 * builds the whole text in memory, up to 2047 bytes, and writes it to two places through temporary
 * files. The password enters and leaves the text through secret_protect and secret_reveal.
 */
#include "gui/prefs/prefs.h"

#include "gui/prefs/data_drawer.h"
#include "gui/prefs/password.h"
#include "platform/files.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

// Filled by a call before main runs, so a static initialiser in another source file may see it
// still zeroed.
prefs_rec pr = prefs_defaults();
int (*prefs_window_fn)(int32_t out[4]) = nullptr;

prefs_rec prefs_defaults()
{
    prefs_rec d{};
    d.port = 6464;
    d.lang = 1;
    d.sound = 1;
    d.updates = 1;
    prefs_set_text(d.downloads, sizeof d.downloads, "PROGDIR:Downloads");
    prefs_set_text(d.font, sizeof d.font, "helvetica.font");
    d.fontsize = 13;
    // Left and top below 0 centre the window; width and height stay 0, which means automatic.
    d.window[0] = -1;
    d.window[1] = -1;
    return d;
}

void prefs_set_text(char* field, int size, const char* text)
{
    if (size <= 0)
        return;
    size_t n = text ? std::strlen(text) : 0;
    // Keeps one byte for the NUL: a 40-byte field takes 39 characters.
    if (n > size_t(size - 1))
        n = size_t(size - 1);
    if (n)
        std::memcpy(field, text, n);
    field[n] = 0;
}

namespace {

constexpr const char* places[] = {"ENV:Zeltrani.prefs", "ENVARC:Zeltrani.prefs", "PROGDIR:Zeltrani.prefs"};
// The limit for both reading and writing, so a saved file is read back whole.
constexpr size_t file_max = 2047;

// The value's leading decimal number as atoi reads it (blanks, a sign, then
// digits), held within the range of i32 instead of overflowing.
int32_t num(std::string_view v)
{
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || (v[i] >= '\t' && v[i] <= '\r')))
        i++;
    bool neg = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-'))
        neg = v[i++] == '-';
    long long n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; i++) {
        n = n * 10 + (v[i] - '0');
        // Stops one above INT_MAX so that the lowest int stays reachable after negation:
        // 99999999999 gives 2147483647 and -99999999999 gives -2147483648. Holding it at each
        // digit keeps n from overflowing however long the value is.
        if (n > (long long)INT_MAX + 1)
            n = (long long)INT_MAX + 1;
    }
    if (neg)
        n = -n;
    if (n > INT_MAX)
        n = INT_MAX;
    return int32_t(n);
}

// Reads up to four comma-separated numbers; those missing keep their values.
void window_values(std::string_view v, int32_t out[4])
{
    size_t i = 0;
    for (int k = 0; k < 4; k++) {
        size_t j = i;
        while (j < v.size() && (v[j] == ' ' || (v[j] >= '\t' && v[j] <= '\r')))
            j++;
        size_t d = j;
        if (d < v.size() && (v[d] == '+' || v[d] == '-'))
            d++;
        // The check comes before num, which would turn an empty place into 0: for "10,,30" left
        // becomes 10 and the other three stay.
        if (d >= v.size() || v[d] < '0' || v[d] > '9')
            return;
        out[k] = num(v.substr(i));
        while (d < v.size() && v[d] >= '0' && v[d] <= '9')
            d++;
        if (d >= v.size() || v[d] != ',')
            return;
        i = d + 1;
    }
}

int32_t in_range(int32_t n, int32_t lo, int32_t hi, int32_t otherwise)
{
    // Does not clamp to the nearer end: LANG=7 becomes 1, not 2.
    return n >= lo && n <= hi ? n : otherwise;
}

int32_t mod3(int32_t n)
{
    // The remainder in C++ takes the sign of n, so 3 is added: -1 gives 2, and 4 gives 1.
    return ((n % 3) + 3) % 3;
}

void set_text(char* field, int size, std::string_view v)
{
    // The view points into the file buffer and has no NUL at its end, so it is copied first.
    std::string s(v);
    prefs_set_text(field, size, s.c_str());
}

void apply(std::string_view key, std::string_view v)
{
    const int32_t n = num(v);
    struct text_key { const char* key; char* field; int size; };
    const text_key texts[] = {
        {"HOST", pr.host, int(sizeof pr.host)},
        {"DOWNLOADS", pr.downloads, int(sizeof pr.downloads)},
        {"FONT", pr.font, int(sizeof pr.font)},
        {"PUBSCREEN", pr.pubscreen, int(sizeof pr.pubscreen)},
        {"TTFILE", pr.ttfile, int(sizeof pr.ttfile)},
        {"BROWSER", pr.browser, int(sizeof pr.browser)},
        {"EXTVIDEO", pr.extvideo, int(sizeof pr.extvideo)},
        {"EXTAUDIO", pr.extaudio, int(sizeof pr.extaudio)},
        {"PLUGOFF", pr.plugoff, int(sizeof pr.plugoff)},
    };
    // Keys match exactly, case included. A key that no table or branch knows is dropped, and as
    // prefs_save writes a fixed set of keys, it is gone from the file after the next save.
    for (const auto& t : texts) {
        if (key == t.key) {
            set_text(t.field, t.size, v);
            return;
        }
    }
    struct flag_key { const char* key; int32_t* field; };
    const flag_key flags[] = {
        {"UPDATES", &pr.updates}, {"TEXTEMOJI", &pr.textemoji}, {"POPUP", &pr.popup},
        {"MIC", &pr.mic},         {"MIRROR", &pr.mirror},       {"PLUGINS", &pr.plugins},
    };
    for (const auto& f : flags) {
        if (key == f.key) {
            *f.field = n != 0;
            return;
        }
    }
    const flag_key threes[] = {
        {"VIDEOQ", &pr.videoq}, {"VIDEOSND", &pr.videosnd}, {"ICONIFY", &pr.iconify},
        {"TRUETYPE", &pr.truetype}, {"AUDIO", &pr.audio},
    };
    for (const auto& f : threes) {
        if (key == f.key) {
            *f.field = mod3(n);
            return;
        }
    }
    if (key == "PASSWORD") {
        std::string s(v);
        secret_reveal(s.c_str(), pr.password, sizeof pr.password);
    } else if (key == "PORT") {
        pr.port = n;
    } else if (key == "FONTSIZE") {
        pr.fontsize = n;
    } else if (key == "CHARSET") {
        // Keeps the low two bits, so 5 becomes 1 and -1 becomes 3.
        pr.charset = n & 3;
    } else if (key == "LANG") {
        pr.lang = in_range(n, 0, 2, 1);
    } else if (key == "DARK") {
        pr.dark = in_range(n, 0, 4, 1);
    } else if (key == "SOUND") {
        pr.sound = in_range(n, 0, 3, 1);
    } else if (key == "WINDOW") {
        window_values(v, pr.window);
    } else if (key == "LISTW") {
        pr.listw = n > 0 ? n : 0;
    } else if (key == "CALLS") {
        pr.calls = in_range(n, 0, 2, 2);
    } else if (key == "CALLSOFF") {
        // A value other than 0 sets the same field as CALLS, so the later of the two lines in the
        // file wins; prefs_save writes CALLS alone.
        if (n != 0)
            pr.calls = 1;
    } else if (key == "TONE") {
        pr.tone = in_range(n, 0, 15, 0);
    } else if (key == "MICUNIT") {
        pr.micunit = in_range(n, 0, 3, 0);
    } else if (key == "TTSIZE") {
        pr.ttsize = in_range(n, 0, 40, 0);
    }
}

// Appends formatted text to the file image; what does not fit is cut.
void add(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void add(std::string& out, const char* format, ...)
{
    char buf[file_max + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    out += buf;
    // Text is cut from the end, so the settings added last are the first to be lost.
    if (out.size() > file_max)
        out.resize(file_max);
}

// A text value as it goes into its line: a line feed would end the line and
// turn the rest into a line of its own, so the value stops before it.
std::string line_value(const char* s)
{
    std::string v(s);
    if (auto lf = v.find('\n'); lf != std::string::npos)
        v.resize(lf);
    return v;
}

// Writes the file under a temporary name first, so that it is made private
// (0600) and a reader never finds a half-written copy.
void write_copy(const char* name, const std::string& text)
{
    std::string tmp = std::string(name) + ".tmp";
    std::string_view drawer(name);
    drawer = drawer.substr(0, drawer.find(':') + 1);
    make_drawers(drawer);
    file_delete(tmp);
    {
        file_ptr f = file_open_write(tmp);
        if (!f)
            return;
        // The flush brings out write errors that buffering would otherwise hide until the file is
        // closed.
        if (std::fwrite(text.data(), 1, text.size(), f.get()) != text.size() || std::fflush(f.get()) != 0) {
            f.reset();
            file_delete(tmp);
            return;
        }
    }
    if (!file_replace(tmp, name))
        file_delete(tmp);
}

} // namespace

int32_t prefs_load()
{
    // These hold when the file has no line for them, and differ from the zeros of prefs_defaults.
    // They are set even when no file is found.
    pr.calls = 2;
    pr.videoq = 2;
    pr.videosnd = 1;
    file_ptr f;
    // The first file that opens is used, even an empty one; the places after it are not tried.
    for (const char* p : places)
        if ((f = file_open_read(p)))
            break;
    if (!f)
        return 0;
    char buf[file_max + 1];
    size_t got = std::fread(buf, 1, file_max, f.get());
    f.reset();
    if (got == 0)
        return 0;
    std::string_view all(buf, got);
    // A zero byte ends the text, as it would end a C string.
    all = all.substr(0, all.find('\0'));
    while (!all.empty()) {
        size_t lf = all.find('\n');
        std::string_view line = all.substr(0, lf);
        all = lf == std::string_view::npos ? std::string_view{} : all.substr(lf + 1);
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        // Splits at the first =, so a value may itself contain that sign.
        apply(line.substr(0, eq), line.substr(eq + 1));
    }
    // The secret leaves no copy on the stack.
    volatile char* wipe = buf;
    for (size_t i = 0; i < sizeof buf; i++)
        wipe[i] = 0;
    // A host already in the record counts too, even if the file has no HOST line.
    return pr.host[0] != 0;
}

void prefs_save()
{
    int32_t w[4];
    // Without an open window w is not used, and the stored position is saved again.
    if (prefs_window_fn && prefs_window_fn(w))
        std::memcpy(pr.window, w, sizeof w);
    char secret[256];
    secret_protect(pr.password, secret, sizeof secret);
    std::string t;
    t.reserve(file_max + 1);
    // The sealed password needs no line_value, being a marker and hex digits. The temporary
    // strings last until add returns, which is enough as it formats them at once.
    add(t, "HOST=%s\nPORT=%d\nPASSWORD=%s\n", line_value(pr.host).c_str(), pr.port, secret);
    add(t, "CHARSET=%d\nLANG=%d\nDARK=%d\nSOUND=%d\nUPDATES=%d\n", pr.charset, pr.lang, pr.dark, pr.sound,
        pr.updates);
    add(t, "DOWNLOADS=%s\nFONT=%s\nFONTSIZE=%d\n", line_value(pr.downloads).c_str(), line_value(pr.font).c_str(),
        pr.fontsize);
    add(t, "WINDOW=%d,%d,%d,%d\nPUBSCREEN=%s\n", pr.window[0], pr.window[1], pr.window[2], pr.window[3],
        line_value(pr.pubscreen).c_str());
    add(t, "TEXTEMOJI=%d\nVIDEOQ=%d\nVIDEOSND=%d\nICONIFY=%d\nTRUETYPE=%d\n", pr.textemoji, pr.videoq, pr.videosnd,
        pr.iconify, pr.truetype);
    add(t, "TTFILE=%s\nTTSIZE=%d\nLISTW=%d\n", line_value(pr.ttfile).c_str(), pr.ttsize, pr.listw);
    add(t, "BROWSER=%s\nMIRROR=%d\nAUDIO=%d\n", line_value(pr.browser).c_str(), pr.mirror, pr.audio);
    add(t, "EXTVIDEO=%s\nEXTAUDIO=%s\n", line_value(pr.extvideo).c_str(), line_value(pr.extaudio).c_str());
    add(t, "POPUP=%d\nMIC=%d\nCALLS=%d\nTONE=%d\nMICUNIT=%d\n", pr.popup, pr.mic, pr.calls, pr.tone, pr.micunit);
    add(t, "PLUGINS=%d\nPLUGOFF=%s\n", pr.plugins, line_value(pr.plugoff).c_str());
    write_copy("ENV:Zeltrani.prefs", t);
    write_copy("ENVARC:Zeltrani.prefs", t);
}
