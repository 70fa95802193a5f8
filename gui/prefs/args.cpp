#include "gui/prefs/args.h"

#include "gui/prefs/prefs.h"
#include "platform/amiga/utility.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One item of a template: its keyword and the modifiers after it.
struct item {
    std::string key;
    bool keyword = false; // /K: the value comes only after the keyword
    bool number = false;  // /N
    bool sw = false;      // /S
    std::optional<std::string> value;
    bool set = false;     // a switch that was given
};

std::vector<item> parse_template(std::string_view t)
{
    std::vector<item> items;
    while (!t.empty()) {
        std::string_view one = t.substr(0, t.find(','));
        t = one.size() < t.size() ? t.substr(one.size() + 1) : std::string_view{};
        item it;
        size_t slash = one.find('/');
        it.key = std::string(one.substr(0, slash));
        for (; slash != std::string_view::npos; slash = one.find('/', slash + 1)) {
            char m = slash + 1 < one.size() ? one[slash + 1] : 0;
            it.keyword |= m == 'K' || m == 'k';
            it.number |= m == 'N' || m == 'n';
            it.sw |= m == 'S' || m == 's';
        }
        items.push_back(std::move(it));
    }
    return items;
}

item* find(std::vector<item>& items, std::string_view word)
{
    for (auto& it : items)
        if (same_nocase(it.key, word))
            return &it;
    return nullptr;
}

// A number as the parser takes it: an optional sign and decimal digits, the
// whole word; out of range for i32 does not fit.
bool to_number(const std::string& s, int32_t* out)
{
    size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i == s.size())
        return false;
    long long n = 0;
    for (; i < s.size(); i++) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        n = n * 10 + (s[i] - '0');
        if (n > 0x80000000LL)
            return false;
    }
    if (s[0] == '-')
        n = -n;
    if (n > INT32_MAX || n < INT32_MIN)
        return false;
    *out = int32_t(n);
    return true;
}

// Fills the items from the arguments; false when they do not fit.
bool fill(std::vector<item>& items, int argc, const char* const* argv)
{
    for (int i = 1; i < argc; i++) {
        std::string_view a = argv[i] ? argv[i] : "";
        // KEY=value stands for the keyword and its value in one argument.
        if (size_t eq = a.find('='); eq != std::string_view::npos && eq > 0) {
            if (item* it = find(items, a.substr(0, eq)); it && !it->sw) {
                if (it->value)
                    return false;
                it->value = std::string(a.substr(eq + 1));
                continue;
            }
        }
        if (item* it = find(items, a)) {
            if (it->sw) {
                it->set = true;
                continue;
            }
            if (it->value || i + 1 >= argc)
                return false;
            it->value = std::string(argv[++i] ? argv[i] : "");
            continue;
        }
        // Anything else fills the first free item that takes a value
        // without its keyword.
        item* free_item = nullptr;
        for (auto& it : items) {
            if (!it.keyword && !it.sw && !it.value) {
                free_item = &it;
                break;
            }
        }
        if (!free_item)
            return false;
        free_item->value = std::string(a);
    }
    for (auto& it : items) {
        int32_t n;
        if (it.number && it.value && !to_number(*it.value, &n))
            return false;
    }
    return true;
}

} // namespace

int32_t prefs_args(int argc, const char* const* argv)
{
    std::vector<item> items = parse_template(prefs_template);
    if (!fill(items, argc, argv))
        return 0;
    auto text = [&](const char* key, char* field, int size) {
        if (item* it = find(items, key); it && it->value)
            prefs_set_text(field, size, it->value->c_str());
    };
    auto number = [&](const char* key, int32_t* field) {
        if (item* it = find(items, key); it && it->value)
            to_number(*it->value, field);
    };
    text("HOST", pr.host, sizeof pr.host);
    text("PASSWORD", pr.password, sizeof pr.password);
    text("PUBSCREEN", pr.pubscreen, sizeof pr.pubscreen);
    text("FONT", pr.font, sizeof pr.font);
    number("PORT", &pr.port);
    number("SIZE", &pr.fontsize);
    if (find(items, "ENGLISH")->set)
        pr.lang = 1;
    if (find(items, "DARK")->set)
        pr.dark = 1;
    return 1;
}
