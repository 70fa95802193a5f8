// The handler against the engine itself, through the real link: the engine
// accepts the hello answer, and its state and chat list reach the model.
#include <cstring>

#include "engine/chars.h"
#include "engine/dispatch.h"
#include "engine/store_chats.h"
#include "foundation/qr.h"
#include "foundation/service.h"
#include "lines_fixture.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "testkit.h"

namespace {

class LinesWithEngine : public LinesTest {
protected:
    void SetUp() override
    {
        LinesTest::SetUp();
        clock_set_now(nullptr);   // the engine's TIME is its own clock
        link_on = 0;
        path_set_root(tree_.path());
        // Whatever the engine may try to reach stays on this machine.
        svc_host_set(svc_host_id::web_client, "127.0.0.1");
        dir_create("PROGDIR:data");
        eng_set_dir("PROGDIR:data");
        eng_started = 0;   // the engine opens this tree's store
        hook_send = [](std::initializer_list<const char*> args) {
            record_send(args);
            return link_sendv(args, nullptr, 0);
        };
    }
    void TearDown() override
    {
        link_close();
        // The chat store's tables live in the memory pool the fixture
        // releases: they go with it, so a later start finds none.
        db_close();
        eng_started = 0;
        // The hello answer set the engine's charset; later tests expect it
        // as a fresh program has it.
        zt_cs = cs_latin1;
        LinesTest::TearDown();
        svc_host_set(svc_host_id::web_client, nullptr);
        path_set_root(testkit::program_root());
    }
    testkit::temp_tree tree_;
};

} // namespace

TEST_F(LinesWithEngine, HelloStateAndChatList)
{
    std::strcpy(pr.password, "has\xc5\x82o testowe");
    pr.charset = 1;
    link_set_password(pr.password);
    char err[160];
    ASSERT_EQ(link_open("localhost", 0, err, sizeof err), 1);
    ASSERT_NE(db_chat("48600000001@s.whatsapp.net", 1), nullptr);
    session.app = 2;
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(link_poll(on_line), 1);

    // Accepted: the engine answered with its state, the handler asked for
    // the chat list in bulk and the list arrived whole.
    ASSERT_FALSE(words_sent("AUTH").empty());
    EXPECT_EQ(session.app, 4);
    EXPECT_NE(session.zt_state[0], 0);
    EXPECT_EQ(words_sent("CHATS").size(), 1u);
    EXPECT_EQ(session.chats_loaded, 1);
    EXPECT_EQ(chats_bulk, 0);
    EXPECT_NE(chat_find("48600000001@s.whatsapp.net"), nullptr);
    EXPECT_EQ(tz_off % 900, 0);
}

TEST_F(LinesTest, EngineMatrixMakesAUsableCode)
{
    // A matrix in the form the engine sends it is taken whole.
    int size = 0;
    char* m = qr_matrix("2@pairing-reference,key,identity,secret", &size);
    ASSERT_NE(m, nullptr);
    session.app = 3;
    feed({"QR", std::to_string(size), m});
    EXPECT_EQ(qr_n, size);
    EXPECT_EQ(std::strlen(qr_rows), size_t(size) * (size + 1) - 1);
    mem_free(m);
}
