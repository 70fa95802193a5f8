#include "fuzz_support.h"

#include "foundation/log.h"
#include "foundation/mem.h"
#include "platform/paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fuzz {
namespace {

std::string tree;

void remove_tree()
{
    std::error_code ec;
    if (!tree.empty())
        std::filesystem::remove_all(tree, ec);
}

} // namespace

void setup()
{
    if (!tree.empty())
        return;
    std::string pattern = (std::filesystem::temp_directory_path() / "zt-fuzz-XXXXXX").string();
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

} // namespace fuzz
