#include "gui/text/de_table.h"

#include <string_view>
#include <vector>

// The text of de.tsv, made into a source file by de.cmake.
extern const char de_tsv[];

namespace {

struct table {
    std::vector<char> store;
    std::vector<de_row> rows;
};

// One field of a line with its escapes (\n, \t, \\) turned back into the
// characters they stand for.
void unescape(std::string_view f, std::vector<char>& out)
{
    for (size_t i = 0; i < f.size(); i++) {
        if (f[i] == '\\' && i + 1 < f.size()) {
            char c = f[++i];
            out.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
        } else {
            out.push_back(f[i]);
        }
    }
    out.push_back(0);
}

// Lines "English<TAB>German"; empty lines and lines starting with '#' are
// notes for the translator.
table build()
{
    table t;
    std::string_view all(de_tsv);
    std::vector<size_t> offsets;
    t.store.reserve(all.size() + 2);
    while (!all.empty()) {
        size_t lf = all.find('\n');
        std::string_view line = all.substr(0, lf);
        all = lf == std::string_view::npos ? std::string_view{} : all.substr(lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string_view::npos)
            continue;
        offsets.push_back(t.store.size());
        unescape(line.substr(0, tab), t.store);
        offsets.push_back(t.store.size());
        unescape(line.substr(tab + 1), t.store);
    }
    for (size_t i = 0; i + 1 < offsets.size(); i += 2)
        t.rows.push_back({t.store.data() + offsets[i], t.store.data() + offsets[i + 1]});
    return t;
}

} // namespace

std::span<const de_row> de_rows()
{
    static const table t = build();
    return t.rows;
}
