/*
 * Turns a node tree into JSON text and reads such text back into nodes made in an arena. Writing
 * is one recursive walk that appends to a single string. Reading takes two passes: the parser
 * makes a tree of plain values without knowing what a node is, then build checks the shape of that
 * tree and makes the nodes. A failure at any depth makes the whole read answer NULL, but nodes
 * already made are not undone.
 */
#include "node_json.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace peertest {

namespace {

void put_string(std::string* out, std::string_view s)
{
    *out += '"';
    for (char ch : s) {
        auto u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            *out += '\\';
            *out += ch;
        } else if (u < 0x20 || u >= 0x7F) {
            // Every byte outside printable ASCII as \u00XX, so byte strings
            // that are not UTF-8 survive the round trip.
            char esc[8];
            // Six characters and the closing NUL, so the eight bytes of esc are enough.
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            *out += esc;
        } else {
            *out += ch;
        }
    }
    *out += '"';
}

void put_node(std::string* out, const wn_node* n)
{
    *out += "{\"tag\":";
    put_string(out, n->tag ? n->tag : "");
    *out += ",\"attrs\":[";
    for (int i = 0; i < n->attr_count; i++) {
        *out += i ? ",[" : "[";
        put_string(out, n->attrs[i].key);
        *out += ',';
        put_string(out, n->attrs[i].value);
        *out += ']';
    }
    *out += ']';
    // The kind decides which key is written, not the count: a node of kind WN_CHILDREN with no
    // children still gets "children":[], and build restores that kind from it.
    if (n->content_kind == WN_CHILDREN) {
        *out += ",\"children\":[";
        for (int i = 0; i < n->child_count; i++) {
            if (i)
                *out += ',';
            put_node(out, n->children[i]);
        }
        *out += ']';
    } else if (n->content_kind == WN_BYTES) {
        *out += ",\"bytes\":\"" + hex(n->content, size_t(n->content_len)) + "\"";
    }
    *out += '}';
}

// A JSON value of the kinds the node form uses.
struct value {
    // Tells which of the fields below holds the data: text, items or members.
    enum { string, array, object } kind = string;
    std::string text;
    std::vector<value> items;
    std::vector<std::pair<std::string, value>> members;

    // Looks the key up in order, so the first of two equal keys counts. On a string or an array
    // members is empty and the answer is NULL, which lets callers ask before they check the kind.
    const value* member(std::string_view key) const
    {
        for (const auto& [k, v] : members)
            if (k == key)
                return &v;
        return nullptr;
    }
};

class parser {
public:
    explicit parser(std::string_view text) : s_(text) {}

    // Text left over after the first value, other than white space, is a failure. The position is
    // not reset, so a parser serves for one call.
    bool parse(value* out)
    {
        if (!parse_value(out, 0))
            return false;
        skip();
        return at_ == s_.size();
    }

private:
    void skip()
    {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t'))
            at_++;
    }

    // Skips white space first, which is what allows it around each bracket, comma and colon. On a
    // mismatch the character found stays unread, so the caller can try another.
    bool eat(char ch)
    {
        skip();
        if (at_ < s_.size() && s_[at_] == ch) {
            at_++;
            return true;
        }
        return false;
    }

    static int digit(char ch)
    {
        if (ch >= '0' && ch <= '9')
            return ch - '0';
        if (ch >= 'a' && ch <= 'f')
            return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F')
            return ch - 'A' + 10;
        return -1;
    }

    // Appends to out without clearing it, so callers pass an empty string. After the opening quote
    // white space is content and skip is no longer used. Text that ends before the closing quote
    // fails.
    bool parse_string(std::string* out)
    {
        if (!eat('"'))
            return false;
        while (at_ < s_.size()) {
            char ch = s_[at_++];
            if (ch == '"')
                return true;
            if (ch != '\\') {
                *out += ch;
                continue;
            }
            if (at_ >= s_.size())
                return false;
            char e = s_[at_++];
            if (e == 'u') {
                // \u00XX stands for the byte XX; higher code points are
                // written as UTF-8.
                if (at_ + 4 > s_.size())
                    return false;
                unsigned cp = 0;
                for (int i = 0; i < 4; i++) {
                    int d = digit(s_[at_++]);
                    if (d < 0)
                        return false;
                    cp = cp << 4 | unsigned(d);
                }
                if (cp < 0x100) {
                    *out += char(cp);
                } else if (cp < 0x800) {
                    *out += char(0xC0 | cp >> 6);
                    *out += char(0x80 | (cp & 0x3F));
                } else {
                    *out += char(0xE0 | cp >> 12);
                    *out += char(0x80 | (cp >> 6 & 0x3F));
                    *out += char(0x80 | (cp & 0x3F));
                }
            } else {
                // The two strings run in parallel: 'n' is at index 5 of from, and index 5 of to is
                // the line feed. An escape letter not listed fails.
                static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
                size_t k = from.find(e);
                if (k == std::string_view::npos)
                    return false;
                *out += to[k];
            }
        }
        return false;
    }

    bool parse_value(value* out, int depth)
    {
        // Bounds the recursion on deeply nested text. Each generation of nodes takes two levels,
        // one for the children array and one for the node object in it.
        if (depth > 64)
            return false;
        skip();
        // Looks at the quote without taking it, because parse_string expects to eat it itself.
        if (at_ < s_.size() && s_[at_] == '"') {
            out->kind = value::string;
            return parse_string(&out->text);
        }
        if (eat('[')) {
            out->kind = value::array;
            if (eat(']'))
                return true;
            do {
                // The element is added first and then filled in place. The recursion adds to that
                // element's own vectors, not to this one, so the pointer stays good. After a comma
                // another value must follow, so "[[],]" fails.
                out->items.emplace_back();
                if (!parse_value(&out->items.back(), depth + 1))
                    return false;
            } while (eat(','));
            return eat(']');
        }
        if (eat('{')) {
            out->kind = value::object;
            if (eat('}'))
                return true;
            do {
                std::string key;
                if (!parse_string(&key) || !eat(':'))
                    return false;
                out->members.emplace_back(std::move(key), value{});
                if (!parse_value(&out->members.back().second, depth + 1))
                    return false;
            } while (eat(','));
            return eat('}');
        }
        // Numbers, true, false and null end here as failures, since the node form does not use
        // them.
        return false;
    }

    std::string_view s_;
    size_t at_ = 0;
};

// Checks each part before using it and answers NULL for a wrong kind, a missing tag or a bad child
// at any depth. Keys it does not know are ignored, and attrs may be left out.
wn_node* build(wn_arena* a, const value& v)
{
    const value* tag = v.member("tag");
    if (v.kind != value::object || !tag || tag->kind != value::string)
        return nullptr;
    wn_node* n = wn(a, tag->text.c_str());
    if (!n)
        return nullptr;
    if (const value* attrs = v.member("attrs")) {
        if (attrs->kind != value::array)
            return nullptr;
        for (const value& pair : attrs->items) {
            // Each attribute must be an array of exactly two strings, such as ["id", "1"].
            if (pair.kind != value::array || pair.items.size() != 2 || pair.items[0].kind != value::string ||
                pair.items[1].kind != value::string)
                return nullptr;
            wn_set(a, n, pair.items[0].text.c_str(), pair.items[1].text.c_str());
        }
    }
    // Children come first: if both keys are present, "bytes" is not looked at.
    if (const value* children = v.member("children")) {
        if (children->kind != value::array)
            return nullptr;
        for (const value& c : children->items) {
            wn_node* child = build(a, c);
            if (!child)
                return nullptr;
            wn_add(a, n, child);
        }
        // Set here as well because an empty list never reaches wn_add, and the node would
        // otherwise not be marked as having children.
        n->content_kind = WN_CHILDREN;
    } else if (const value* b = v.member("bytes")) {
        // An odd count is refused here, since unhex would silently drop the last digit.
        if (b->kind != value::string || b->text.size() % 2)
            return nullptr;
        std::vector<uint8_t> data = unhex(b->text);
        wn_bytes(a, n, data.data(), int64_t(data.size()));
    }
    return n;
}

} // namespace

std::string hex(const void* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; i++) {
        // High half first: byte 0xAF becomes "af".
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

std::vector<uint8_t> unhex(const std::string& text)
{
    std::vector<uint8_t> out;
    // Steps over whole pairs, so "0a1" gives the one byte 0A and text shorter than two digits
    // gives an empty vector.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// NULL gives empty text, which node_from_json in turn answers with NULL.
std::string node_to_json(const wn_node* node)
{
    std::string out;
    if (node)
        put_node(&out, node);
    return out;
}

wn_node* node_from_json(wn_arena* arena, std::string_view json)
{
    value v;
    parser p(json);
    if (!p.parse(&v))
        return nullptr;
    return build(arena, v);
}

} // namespace peertest
