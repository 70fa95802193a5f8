// A fresh pool and an empty chat model for each test, split lines made the
// way the engine writes them, stand-in pictures whose release is recorded,
// and an allocator that can be told to run dry.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/mem.h"
#include "foundation/proto.h"
#include "gui/model/model.h"

// One reply line: the fields are escaped and joined with TABs, then split
// again as the link hands lines to the GUI.
class split_line {
public:
    split_line(std::initializer_list<std::string> fields) : split_line(std::vector<std::string>(fields)) {}
    explicit split_line(const std::vector<std::string>& fields)
    {
        size_t need = 1;
        for (const auto& f : fields)
            need += 2 * f.size() + 1;
        buf_.assign(need, '\0');
        int pos = 0;
        for (size_t i = 0; i < fields.size(); i++)
            pos = proto_add(buf_.data(), pos, int(buf_.size()), fields[i].c_str(), i == 0);
        proto_split(buf_.data(), &pl_);
    }
    split_line(const split_line&) = delete;
    split_line& operator=(const split_line&) = delete;
    const proto_line* get() const { return &pl_; }

private:
    std::string buf_;
    proto_line pl_{};
};

// A CHAT line with the fields the tests vary; the rest as an engine sends
// for a plain chat.
inline std::vector<std::string> chat_fields(const std::string& jid, long time, int pinned = 0,
                                            const std::string& name = "")
{
    return {"CHAT", jid, name, "0", std::to_string(time), "0", "0", std::to_string(pinned),
            "0", "0", "0", "", "text", ""};
}

// An MSG line: id, time, text and kind; other fields empty or 0.
inline std::vector<std::string> msg_fields(const std::string& jid, const std::string& id, long time,
                                           const std::string& text = "hi",
                                           const std::string& kind = "text",
                                           const std::string& reactions = "")
{
    return {"MSG", jid, id, std::to_string(time), "0", "48600000001@s.whatsapp.net", "Ala", kind,
            "1", text, "", "", "", "", "0", "0", "0", reactions, "0", "0", ""};
}

class ModelTest : public ::testing::Test {
protected:
    static std::vector<pic*> freed;   // pictures released through the hook
    static long allocs_left;          // < 0: no limit

    static void* counted_alloc(size_t n)
    {
        if (allocs_left == 0)
            return nullptr;
        if (allocs_left > 0)
            allocs_left--;
        return mem_alloc(n);
    }
    static void record_free(pic* p) { freed.push_back(p); }

    void SetUp() override
    {
        mem_init();
        chats = {};
        freed.clear();
        allocs_left = -1;
        model_alloc = counted_alloc;
        model_free_img = record_free;
    }
    void TearDown() override
    {
        allocs_left = -1;
        chats_clear();
        mem_free(chats.items);
        chats = {};
        EXPECT_EQ(mem_used(), 0) << "the model left blocks in the pool";
        model_alloc = mem_alloc;
        model_free_img = nullptr;
        mem_cleanup();
    }

    // Stand-in pictures: distinct addresses that are never dereferenced.
    pic* fake_pic(int i) { return reinterpret_cast<pic*>(&pic_slots_[i]); }

    chat_rec* add_chat(const std::string& jid, long time = 100, int pinned = 0)
    {
        split_line l(chat_fields(jid, time, pinned));
        return chat_update(l.get());
    }
    msg_rec* add_msg(const std::string& jid, const std::string& id, long time,
                     const std::string& text = "hi", int* created = nullptr)
    {
        split_line l(msg_fields(jid, id, time, text));
        return msg_update(l.get(), created);
    }

    // The ids from oldest to newest, checking both link directions and the
    // count on the way.
    static std::string ids(const chat_rec* c)
    {
        std::string fwd, back;
        int n = 0;
        const msg_rec* prev = nullptr;
        for (const msg_rec* m = c->oldest; m; m = m->newer) {
            EXPECT_EQ(m->older, prev);
            fwd += fwd.empty() ? "" : ",";
            fwd += m->id;
            prev = m;
            n++;
        }
        EXPECT_EQ(prev, c->newest);
        EXPECT_EQ(n, c->count);
        for (const msg_rec* m = c->newest; m; m = m->older)
            back = std::string(m->id) + (back.empty() ? "" : ",") + back;
        EXPECT_EQ(fwd, back);
        return fwd;
    }
    static std::string order()
    {
        std::string s;
        for (int i = 0; i < chats.count; i++)
            s += (i ? "," : "") + std::string(chats.items[i]->jid);
        return s;
    }

private:
    long pic_slots_[16]{};
};

inline std::vector<pic*> ModelTest::freed;
inline long ModelTest::allocs_left = -1;
