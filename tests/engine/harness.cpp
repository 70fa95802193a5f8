/*
 * Plays the GUI's side of the link inside the test process: it opens the link, proves that it
 * knows the password and collects the lines the engine hands over. Each poll adds to one list
 * shared by the whole process, which grows until clear(). The link must be open before AUTH is
 * sent.
 */
#include "harness.h"

#include "engine/dispatch.h"
#include "engine/link.h"
#include "platform/sockets.h"
#include "testkit.h"

#include <gtest/gtest.h>

#include <map>

namespace harness {
namespace {

std::vector<line> recorded;

void on_line(proto_line* pl, const unsigned char* payload, long len)
{
    line l;
    for (int i = 0; i < pl->count; i++)
        l.fields.emplace_back(pl->field[i]);
    // The length is passed on, so zero bytes inside the payload survive.
    if (payload && len > 0)
        l.payload.assign(reinterpret_cast<const char*>(payload), size_t(len));
    recorded.push_back(std::move(l));
}

} // namespace

const std::string& line::operator[](size_t i) const
{
    // A field past the end reads as empty, so tests may index short lines; being static, the
    // string outlives the returned reference.
    static const std::string empty;
    return i < fields.size() ? fields[i] : empty;
}

std::string line::joined() const
{
    std::string s;
    for (size_t i = 0; i < fields.size(); i++)
        s += (i ? "\t" : "") + fields[i];
    return s;
}

std::vector<line>& lines()
{
    return recorded;
}

void clear()
{
    recorded.clear();
}

void open(const char* password)
{
    // Host names resolve only where a test sends them (the stand-in of the
    // service): without one, connecting fails at once and never leaves the
    // machine.
    sock_redirect_only(true);
    link_set_password(password);
    char err[160];
    link_open("localhost", 0, err, sizeof err);
}

int poll()
{
    return link_poll(on_line);
}

std::string proof(const std::string& password)
{
    // Each new password costs a Python run, so results are kept for the life of the process.
    static std::map<std::string, std::string> cache;
    auto it = cache.find(password);
    if (it != cache.end())
        return it->second;
    std::string out = testkit::python(
        "import hmac,hashlib,sys\n"
        "key=sys.stdin.buffer.read()\n"
        "print(hmac.new(key,b'standalone',hashlib.sha256).hexdigest(),end='')\n",
        password);
    cache[password] = out;
    return out;
}

void open_authenticated(const char* charset, const char* password)
{
    open(password);
    link_send("AUTH", proof(password).c_str(), charset, "Zeltrani test 1.0", "pl");
    poll();
    // Drops the login's lines, so tests start with an empty list.
    clear();
}

std::vector<line> with_word(const std::string& word)
{
    std::vector<line> out;
    for (auto& l : recorded)
        if (l[0] == word)
            out.push_back(l);
    return out;
}

} // namespace harness
