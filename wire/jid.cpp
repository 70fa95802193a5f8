/*
 * Splits JID texts into fixed-size records and prints them back, in full or as the bare
 * user@server. jid_parse does the splitting and jid_user and jid_bare build on it, while jid_str
 * prints a record as it stands. Parts too long for their field are cut, not refused.
 */
#include "wire/jid.h"

#include "foundation/service.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Leading decimal number as atoi reads it, kept within int range.
int32_t number(const char* s, size_t len)
{
    // Reads at most 31 characters; an empty part gives 0, which the record takes as none.
    char buf[32];
    size_t n = len < sizeof buf - 1 ? len : sizeof buf - 1;
    std::memcpy(buf, s, n);
    buf[n] = 0;
    long v = std::strtol(buf, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return int32_t(v);
}

void copy_cut(char* dst, size_t dst_size, const char* src, size_t len)
{
    // dst_size must be at least 1, or the subtraction wraps round.
    size_t n = len < dst_size - 1 ? len : dst_size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

} // namespace

int jid_parse(const char* text, jid_rec* jid)
{
    if (!jid)
        return 0;
    std::memset(jid, 0, sizeof *jid);
    const char* at = text ? std::strchr(text, '@') : nullptr;
    if (!at)
        return 0;
    // The server is copied first because it decides below whether a dot splits off an agent. In
    // 123.4:5@lid the colon gives device 5 and shortens the user part from 7 to 5 characters, then
    // the dot gives agent 4 and leaves 123.
    copy_cut(jid->server, sizeof jid->server, at + 1, std::strlen(at + 1));
    size_t user_len = size_t(at - text);
    if (const char* colon = static_cast<const char*>(std::memchr(text, ':', user_len))) {
        jid->device = number(colon + 1, size_t(at - colon - 1));
        user_len = size_t(colon - text);
    }
    if (std::strcmp(jid->server, svc_user_server) == 0 || std::strcmp(jid->server, "lid") == 0) {
        if (const char* dot = static_cast<const char*>(std::memchr(text, '.', user_len))) {
            jid->agent = number(dot + 1, size_t(text + user_len - dot - 1));
            user_len = size_t(dot - text);
        }
    }
    copy_cut(jid->user, sizeof jid->user, text, user_len);
    return 1;
}

int jid_str(const jid_rec* jid, char* buffer, size_t size)
{
    if (!jid)
        return std::snprintf(buffer, size, "%s", "");
    if (!jid->user[0])
        return std::snprintf(buffer, size, "%s", jid->server);
    // An agent is printed only together with a device.
    if (jid->agent && jid->device)
        return std::snprintf(buffer, size, "%s.%d:%d@%s", jid->user, jid->agent, jid->device, jid->server);
    if (jid->device)
        return std::snprintf(buffer, size, "%s:%d@%s", jid->user, jid->device, jid->server);
    return std::snprintf(buffer, size, "%s@%s", jid->user, jid->server);
}

int jid_user(const char* text, char* buffer, size_t size)
{
    jid_rec j;
    if (!jid_parse(text, &j))
        return std::snprintf(buffer, size, "%s", text ? text : "");
    if (!j.user[0])
        return std::snprintf(buffer, size, "%s", j.server);
    return std::snprintf(buffer, size, "%s@%s", j.user, j.server);
}

std::string jid_bare(const char* text)
{
    char b[80];
    jid_user(text ? text : "", b, sizeof b);
    return b;
}

std::string jid_user_part(std::string_view text)
{
    // Without an @, find returns npos and substr takes the whole text. A device stays in:
    // 123:5@lid gives 123:5.
    return std::string(text.substr(0, text.find('@')));
}
