/*
 * Gives the test programs a temporary world to run in and small helpers for files, hex, random
 * bytes and outside commands. An environment registered with GoogleTest builds the tree before the
 * first test and takes it down after the last, so program_root works only in between. The python
 * helper goes through write_file and run, and cert_dir makes its certificates on first use and
 * hands out the same folder afterwards.
 */
#include "testkit.h"

#include "foundation/mem.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace testkit {

temp_tree::temp_tree()
{
    // mkdtemp writes the final name over the six X, so it needs a string it may change.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zt-test-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    root_ = made;
}

temp_tree::~temp_tree()
{
    // With an error code the removal does not throw, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::string run(const std::string& command, int* status)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    // Appends by count, so output with zero bytes, such as an archive, comes through whole.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    // A command that exits with 3 gives 3; one ended by a signal gives -1, as does a failed start.
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string python(const std::string& script, const std::string& input, int* status)
{
    char sname[] = "/tmp/zt-py-XXXXXX";
    // mkstemp creates the file and so claims a unique name; the text is then written through that
    // name, not the descriptor. The script needs a file because standard input carries the input.
    int fd = mkstemp(sname);
    write_file(sname, script);
    close(fd);
    char iname[] = "/tmp/zt-in-XXXXXX";
    fd = mkstemp(iname);
    write_file(iname, input);
    close(fd);
    std::string out = run(std::string("/usr/bin/python3 ") + sname + " < " + iname, status);
    unlink(sname);
    unlink(iname);
    return out;
}

std::string read_file(const std::string& path)
{
    // A file that can't be opened reads as "", the same as an empty one.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), std::streamsize(data.size()));
}

std::string to_hex(const void* data, size_t len)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    const auto* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < len; i++) {
        // High half first: 0x4b becomes "4b".
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

std::vector<unsigned char> from_hex(const std::string& hex)
{
    std::vector<unsigned char> v;
    // Works in pairs and drops an odd last digit: "abc" gives the single byte 0xab. Characters
    // that are not hex make stoul throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        v.push_back((unsigned char)std::stoul(hex.substr(i, 2), nullptr, 16));
    return v;
}

std::vector<unsigned char> random_bytes(size_t n, unsigned seed)
{
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every
    // platform.
    std::mt19937 g(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v)
        b = (unsigned char)g();
    return v;
}

namespace {

// Every test program starts with the memory pool up and all Amiga-style
// paths inside one temporary tree that is removed at the end.
class program_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The tree must exist before the program's paths can point into it and the folders can be
        // made.
        tree_ = std::make_unique<temp_tree>();
        path_set_root(tree_->path());
        for (const char* d : {"/progdir", "/env", "/envarc", "/t", "/ram", "/run", "/tmp"})
            std::filesystem::create_directories(tree_->path() + d);
        // A test that goes back to the default places still finds T: and
        // RAM: in its tree, never in the user's own folders.
        path_set_temp_places(tree_->path() + "/run", tree_->path() + "/tmp");
        mem_init();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the pool goes down first, the folders last.
        mem_cleanup();
        tree_.reset();
    }

private:
    std::unique_ptr<temp_tree> tree_;
    friend const std::string& testkit::program_root();
};

// Runs while globals are initialized, before main. GoogleTest takes ownership of the object, hence
// the release; this pointer only lets program_root reach the tree.
program_environment* const registered = static_cast<program_environment*>(
    ::testing::AddGlobalTestEnvironment(std::make_unique<program_environment>().release()));

} // namespace

const std::string& program_root() { return registered->tree_->path(); }
std::string shared_file(const std::string& rel, std::string* why)
{
    std::string path = std::string(ZT_SOURCE_DIR) + "/../shared/" + rel;
    if (std::filesystem::exists(path))
        return path;
    *why = "../shared/" + rel + " is not beside the checkout, so the tables made from it cannot be compared";
    const char* ci = std::getenv("CI");
    // Only the exact value "true" counts. The failure is recorded but does not stop the test,
    // which still gets "".
    if (ci && std::string(ci) == "true")
        ADD_FAILURE() << *why << " (CI lays that folder beside its clone)";
    return "";
}

const std::string& cert_dir()
{
    // A local static, so the script runs once, on the first call; if it fails, the test that made
    // that call is the one reported.
    static const std::string dir = [] {
        static auto* tree = new temp_tree();   // lives until the program ends
        std::string d = tree->path() + "/certs";
        std::filesystem::create_directories(d);
        int status = -1;
        run("/usr/bin/python3 " ZT_SOURCE_DIR "/tests/peers/make_certs.py " + d, &status);
        EXPECT_EQ(status, 0) << "making the test certificates";
        return d;
    }();
    return dir;
}

} // namespace testkit
