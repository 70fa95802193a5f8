// Helpers shared by the test programs: a temporary tree that every Amiga-style
// path of the program resolves into, and running outside oracle tools.
#pragma once
#include <string>
#include <vector>

namespace testkit {

// A fresh temporary folder, removed again with everything in it.
class temp_tree {
public:
    temp_tree();
    ~temp_tree();
    temp_tree(const temp_tree&) = delete;
    temp_tree& operator=(const temp_tree&) = delete;
    const std::string& path() const { return root_; }

private:
    std::string root_;
};

// The temporary tree every test program runs in (the root of its Amiga-style
// paths from the start): a test that places the paths elsewhere puts them
// back here.
const std::string& program_root();

// Runs a shell command, returns its standard output; `status` receives the
// exit status when given.
std::string run(const std::string& command, int* status = nullptr);
// Runs /usr/bin/python3 with a script given as text, input on standard input.
std::string python(const std::string& script, const std::string& input = {}, int* status = nullptr);

std::string read_file(const std::string& host_path);
void write_file(const std::string& host_path, const std::string& data);
std::string to_hex(const void* data, size_t len);
std::vector<unsigned char> from_hex(const std::string& hex);
// n bytes from a seeded generator: the same bytes for the same seed.
std::vector<unsigned char> random_bytes(size_t n, unsigned seed);

// The shared folder laid beside the checkout (../shared) holds the sources
// that some generated tables are made from. Returns the host path of `rel`
// inside it, or "" with `why` saying what is missing. Under CI (CI=true),
// which always lays the folder beside its clone, a missing file also fails
// the calling test, so that a test meant to compare tables never passes by
// skipping there.
std::string shared_file(const std::string& rel, std::string* why);

// Folder holding the test certificate authority (ca.pem) and the servers'
// certificates (tests/peers/make_certs.py), made once per run in a temporary
// tree of its own.
const std::string& cert_dir();

} // namespace testkit
