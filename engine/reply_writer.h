// The engine's writers of reply lines: a line's word is a reply_word of the
// vocabulary, never a string, and its fields are checked against the word's
// at compile time: their number for a line written in order, their
// positions' names for a line filled by field name. The lines themselves
// are the link's queue's (q_fields, q_block), byte for byte.
#pragma once
#include "engine/link.h"
#include "engine/link_vocabulary.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <utility>

// A reply word that takes `n` fields, at most two, checked as the program
// is compiled: a longer line is filled by field name (reply_fields).
template <int n>
struct word_taking {
    reply_word w;
    consteval word_taking(reply_word word) : w(word)
    {
        if (n > 2 || !takes_fields(word, n))
            throw "the reply word takes another number of fields, or more than two";
    }
};

// Queues a line of a word of at most two fields with its fields in order,
// each up to the first NULL.
template <class... F>
void reply(word_taking<int(sizeof...(F))> word, F... fields)
{
    q_fields({word_of(word.w), static_cast<const char*>(fields)...}, nullptr, 0, false);
}

// A reply line filled by field name, its positions those of `Fields`; each
// field must be set before it is queued. A line with a payload leaves its
// last field, the payload's length, to the queue.
template <class Fields>
class reply_fields {
public:
    using field = decltype(Fields::end);

    // A word whose lines `Fields` lays out, checked as the program is
    // compiled.
    struct word {
        reply_word w;
        consteval word(reply_word r) : w(r)
        {
            if (!lays_out<Fields>(r))
                throw "the fields are not the reply word's";
        }
    };

    explicit reply_fields(word w) { f_[0] = word_of(w.w); }
    const char*& operator[](field i) { return f_[size_t(i)]; }

    void queue() const { put<Fields::end>(nullptr, 0, false); }
    // The payload is copied.
    void queue_bin(const void* data, long len) const
    {
        static_assert(Fields::length == Fields::end - 1);
        put<Fields::length>(data, len, true);
    }
    // The payload is a pool block of `len` bytes that the queue takes over
    // (and frees when the line cannot be queued).
    void queue_block(void* block, long len) const
    {
        static_assert(Fields::length == Fields::end - 1);
        assert(all_set(Fields::length));
        [&]<size_t... i>(std::index_sequence<i...>) {
            q_block({f_[i]...}, block, len);
        }(std::make_index_sequence<size_t(Fields::length)>{});
    }

private:
    // A field left out would end the line early.
    bool all_set(int count) const
    {
        return std::none_of(f_.begin(), f_.begin() + count, [](const char* v) { return v == nullptr; });
    }

    template <int count>
    void put(const void* data, long len, bool bin) const
    {
        assert(all_set(count));
        [&]<size_t... i>(std::index_sequence<i...>) {
            q_fields({f_[i]...}, data, len, bin);
        }(std::make_index_sequence<size_t(count)>{});
    }

    std::array<const char*, size_t(Fields::end)> f_{};
};
