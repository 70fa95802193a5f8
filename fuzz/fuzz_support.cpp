#include "fuzz_support.h"

#include "foundation/log.h"
#include "foundation/mem.h"
#include "platform/paths.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace fuzz {
namespace {

std::string tree;

constexpr std::string_view prefix = "zt-fuzz-";

void remove_tree()
{
    std::error_code ec;
    if (!tree.empty())
        std::filesystem::remove_all(tree, ec);
}

// A run that ends on a crash leaves its tree behind (libFuzzer exits without
// the exit handlers); trees are named "zt-fuzz-PID-XXXXXX", so those of
// processes that are gone can be removed by the next run.
void remove_stale_trees(const std::filesystem::path& temp)
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(temp, ec)) {
        std::string name = e.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        char* end = nullptr;
        long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        if (pid <= 0 || *end != '-')
            continue;
        if (kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(e.path(), ec);
    }
}

} // namespace

void setup()
{
    if (!tree.empty())
        return;
    std::filesystem::path temp = std::filesystem::temp_directory_path();
    remove_stale_trees(temp);
    std::string pattern = (temp / (std::string(prefix) + std::to_string(getpid()) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    tree = pattern;
    std::atexit(remove_tree);
    path_set_root(tree);
    for (const char* d : {"/progdir", "/env", "/envarc", "/t", "/ram"})
        std::filesystem::create_directories(tree + d);
    if (!mem_init())
        std::abort();
    zt_logpath = "/dev/null";
}

const std::string& root()
{
    return tree;
}

std::string text(const uint8_t* data, size_t size)
{
    std::string s(reinterpret_cast<const char*>(data), size);
    size_t nul = s.find('\0');
    if (nul != std::string::npos)
        s.resize(nul);
    return s;
}

std::vector<std::string> split(const uint8_t* data, size_t size, std::string_view separator, size_t parts)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> out;
    while (out.size() + 1 < parts) {
        size_t at = in.find(separator);
        if (at == std::string_view::npos)
            break;
        out.emplace_back(in.substr(0, at));
        in.remove_prefix(at + separator.size());
    }
    out.emplace_back(in);
    out.resize(parts);
    return out;
}

std::vector<std::string> lines(const uint8_t* data, size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> out;
    for (;;) {
        size_t lf = in.find('\n');
        out.emplace_back(in.substr(0, lf));
        if (lf == std::string_view::npos)
            return out;
        in.remove_prefix(lf + 1);
    }
}

void must_end(const char* field, size_t size)
{
    if (!std::memchr(field, 0, size))
        std::abort();
}

} // namespace fuzz
