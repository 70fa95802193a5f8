/*
 * Fetches a small text file over HTTPS, parses it into a fixed-size record and compares its
 * version with the caller's. upd_check drives the path: the request, then upd_parse, then upd_cmp,
 * where only a result above 0 counts as an update. Parsing works on views into the response body
 * and copies what it keeps, so the body can be released when upd_check returns.
 */
#include "plugins/update/update_check.h"

#include "foundation/mem.h"
#include "net/https.h"
#include "plugins/update/update_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_break(char c)
{
    return c == '\r' || c == '\n';
}

// The line starting at pos, up to the next line break or the end, without
// the blanks and tabs at its end.
std::string_view line_at(std::string_view d, size_t pos, size_t* end)
{
    size_t e = pos;
    while (e < d.size() && !is_break(d[e]))
        e++;
    *end = e;
    // end stays at the line break itself, not at the end of the trimmed text, so the caller
    // resumes behind the dropped blanks.
    std::string_view line = d.substr(pos, e - pos);
    while (!line.empty() && is_blank(line.back()))
        line.remove_suffix(1);
    return line;
}

// Cuts src to cap - 1 bytes and ends it with a zero; cap must be at least 1, or the subtraction
// wraps.
void copy_field(char* dst, size_t cap, std::string_view src)
{
    const size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = 0;
}

void set_msg(char* msg, int size, const char* text)
{
    if (msg && size > 0)
        std::snprintf(msg, size_t(size), "%s", text);
}

} // namespace

int upd_parse(const void* data, int64_t length, upd_info* info)
{
    std::memset(info, 0, sizeof *info);
    if (!data || length <= 0)
        return 0;
    std::string_view d(static_cast<const char*>(data), size_t(length));
    size_t pos = 0;
    while (pos < d.size() && (is_blank(d[pos]) || is_break(d[pos])))
        pos++;
    if (pos == d.size())
        return 0;

    size_t end;
    std::string_view version = line_at(d, pos, &end);
    if (version.empty())
        return 0;
    // The size test keeps a lone "V" from becoming empty, so version[0] below stays readable:
    // "V1.2" becomes "1.2", while "V" is refused for not starting with a digit.
    if (version.size() >= 2 && (version[0] == 'V' || version[0] == 'v'))
        version.remove_prefix(1);
    if (version.size() > 23)
        return 0;
    if (version[0] < '0' || version[0] > '9')
        return 0;
    for (char c : version)
        if (c != '.' && (c < '0' || c > '9'))
            return 0;
    copy_field(info->version, sizeof info->version, version);

    pos = end;
    // Takes one line end at most, be it CR, LF or CR LF, so a blank second line is seen as an
    // empty address and selects the default one.
    if (pos < d.size() && d[pos] == '\r')
        pos++;
    if (pos < d.size() && d[pos] == '\n')
        pos++;
    if (pos >= d.size()) {
        copy_field(info->url, sizeof info->url, upd_default_package_url());
        return 1;
    }

    std::string_view address = line_at(d, pos, &end);
    const bool is_address = address.size() >= 8 && address.size() <= 299 &&
                            (address.starts_with("http://") || address.starts_with("https://"));
    if (is_address) {
        copy_field(info->url, sizeof info->url, address);
        pos = end;
        if (pos < d.size() && d[pos] == '\r')
            pos++;
    } else
        copy_field(info->url, sizeof info->url, upd_default_package_url());
    while (pos < d.size() && is_break(d[pos]))
        pos++;

    std::string_view notes = d.substr(pos, d.size() - pos < 599 ? d.size() - pos : 599);
    while (!notes.empty() && (is_break(notes.back()) || notes.back() == ' '))
        notes.remove_suffix(1);
    copy_field(info->notes, sizeof info->notes, notes);
    return 1;
}

int upd_cmp(const char* a, const char* b)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (;;) {
        if (!*a && !*b)
            return 0;
        char* next;
        // A string that has ended counts as 0, so "1.2" equals "1.2.0"; parts compare as numbers,
        // which makes "1.10" newer than "1.9".
        long x = *a ? std::strtol(a, &next, 10) : 0;
        if (*a)
            a = next;
        long y = *b ? std::strtol(b, &next, 10) : 0;
        if (*b)
            b = next;
        if (x != y)
            return x > y ? 1 : -1;
        if (*a == '.')
            a++;
        if (*b == '.')
            b++;
        // strtol doesn't move past a character it can't convert, so without this stop the loop
        // could spin on it forever.
        if ((*a && !digit(*a)) || (*b && !digit(*b)))
            return 0;
    }
}

int upd_check(const char* cur_version, upd_info* info, char* msg, int size)
{
    set_msg(msg, size, "");
    char* body = nullptr;
    int64_t body_len = 0;
    const int status = https_req("GET", upd_host(), upd_version_path, nullptr, 0, nullptr, &body, &body_len);
    // Frees the body on each return below; a null body is not passed to mem_free.
    const std::unique_ptr<char, void (*)(void*)> guard(body, mem_free);

    if (status == 200 && body && body_len > 0) {
        if (!upd_parse(body, body_len, info)) {
            set_msg(msg, size, "zly plik wersji");
            return 0;
        }
        return upd_cmp(info->version, cur_version) > 0 ? 1 : 0;
    }
    if (status == 0) {
        set_msg(msg, size, "serwer nie odpowiada");
        return 0;
    }
    char text[40];
    std::snprintf(text, sizeof text, "serwer: blad %d", status);
    set_msg(msg, size, text);
    return 0;
}
