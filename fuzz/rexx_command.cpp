// The ARexx port's command lines: any line is answered with 0, 5, 10 or 20,
// a result only with 0, and the panel it fills keeps its bounds. HTTPGET's
// arguments are parsed without fetching anything. Inputs after a first NUL
// byte are also tried as fetched XML (to_utf8).
#include "foundation/mem.h"
#include "plugins/plugin/plugin.h"
#include "plugins/plugin/rexx_host.h"
#include "plugins/plugin/rexx_port.h"
#include "plugins/plugin/rexx_text.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check_answer(void*, LONG rc, const char* result)
{
    if (rc != 0 && rc != 5 && rc != 10 && rc != 20) std::abort();
    if (result && rc != 0) std::abort();
}

// The command word as the port takes it, and the rest of the line.
bool is_httpget(const std::string& line, std::string* rest)
{
    std::string copy = line;
    char* cursor = copy.data();
    const std::string cmd = word(&cursor);
    if (cmd.size() != 7) return false;
    for (size_t k = 0; k < 7; k++)
        if (std::toupper(static_cast<unsigned char>(cmd[k])) != "HTTPGET"[k]) return false;
    *rest = cursor;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = [] {
        mem_init();
        nplugs = 1;
        std::strcpy(plugs[0].name, "demo");
        return true;
    }();
    (void)ready;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string line = input.substr(0, input.find('\0'));
    std::string rest;
    if (is_httpget(line, &rest)) {
        hget_args a;
        if (hget_parse(rest.data(), &a)) {
            if (!a.host[0] || std::strlen(a.host) > 99 || a.path[0] != '/' || !a.file[0]) std::abort();
        }
    } else {
        plug_handle_msg(rexx_local_msg(line, true, check_answer, nullptr));
        if (plugs[0].nitems > plug_max_items) std::abort();
        if (plugs[0].nitems == plug_max_items) plug_clear(&plugs[0]);
    }
    if (line.size() < input.size()) {
        const std::string xml = input.substr(line.size() + 1);
        int64_t n = 0;
        if (char* out = to_utf8(xml.data(), int64_t(xml.size()), &n)) {
            if (n < int64_t(xml.size()) || n > 3 * int64_t(xml.size())) std::abort();
            mem_free(out);
        }
    }
    return 0;
}
