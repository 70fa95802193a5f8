// The media, call, search, contact and group lines with their effects, and
// the file commands: files saved, opened and sent, programs started, web
// addresses opened, a recorded voice note sent as PTT.
#include "../lines/lines_fixture.h"
#include "gui/input/loop_state.h"
#include "gui/dialogs/dialogs.h"
#include "gui/input/editor.h"
#include "gui/media/files.h"
#include "gui/media/media_lines.h"
#include "gui/media/viewer.h"
#include "media/sound/recorder.h"
#include "platform/audio.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/programs/programs.h"
#include "testkit.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct sent_bin {
    std::vector<std::string> args;
    std::string payload;
};
std::vector<sent_bin> bins;

// The words are copied up to the first null pointer and the payload by its length, so zero bytes
// survive and both outlast the caller's buffers. Returns 1, as record_send does.
int record_bin(const void* data, long len, std::initializer_list<const char*> args)
{
    sent_bin s;
    for (const char* a : args) {
        if (!a)
            break;
        s.args.emplace_back(a);
    }
    s.payload.assign(static_cast<const char*>(data), size_t(len));
    bins.push_back(s);
    return 1;
}

// Here the media words run through the real media_line instead of a recorder, so a test sees their
// effects on files, dialogs and the status line. Files stay in a temporary tree, and sending with
// a payload ends in bins.
class MediaLines : public LinesTest {
protected:
    std::unique_ptr<testkit::temp_tree> tree;
    void SetUp() override
    {
        // The base comes first because it sets hook_media_line to its recorder and resets pr; run
        // later, it would undo the hook and the downloads drawer set below.
        LinesTest::SetUp();
        tree = std::make_unique<testkit::temp_tree>();
        path_set_root(tree->path());
        dir_create("PROGDIR:");
        dir_create("T:");
        hook_media_line = media_line;
        media_send_bin = record_bin;
        bins.clear();
        // A FILE line looks at these to decide where its bytes go, so a value left by an earlier
        // test would divert the next file.
        pending_ext[0] = pending_save[0] = 0;
        std::snprintf(pr.downloads, sizeof pr.downloads, "PROGDIR:Downloads");
        list_view.nsres = 0;
        contacts_clear();
        members_clear();
        activity.call_id[0] = 0;
    }
    void TearDown() override
    {
        media_send_bin = nullptr;
        programs_set_opener("");
        path_set_root(testkit::program_root());
        // The viewer's message belongs to a chat that the base is about to clear, so the pointer
        // is dropped first.
        viewer.view_msg = nullptr;
        viewer.view_video = 0;
        LinesTest::TearDown();
    }
    static void file(const std::string& id, const std::string& name, const std::string& data)
    {
        feed({"FILE", "a@s.whatsapp.net", id, name, std::to_string(data.size())},
             reinterpret_cast<const unsigned char*>(data.data()), long(data.size()));
    }
    std::string read(const std::string& amiga) { return testkit::read_file(host_path(amiga)); }
    // A program that writes its arguments, one a line, to `out`.
    std::string recorder_script(const std::string& out)
    {
        std::string path = tree->path() + "/rec.sh";
        // The script writes to a .tmp file and renames it when done. wait_for only looks whether
        // the file exists, so without the rename it could read half the arguments.
        testkit::write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + out +
                                      ".tmp && mv " + out + ".tmp " + out + "\n");
        testkit::run("chmod +x '" + path + "'");
        return path;
    }
    static std::string wait_for(const std::string& path)
    {
        // 300 turns of 10 ms give the program about 3 seconds. If the file never comes the result
        // is empty and the comparison fails, instead of the test hanging.
        for (int i = 0; i < 300 && !file_exists(path); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        programs_reap();
        return file_exists(path) ? testkit::read_file(path) : std::string();
    }
};

TEST_F(MediaLines, AReceivedFileIsSavedUnderASafeNameAndNeverReplacesOne)
{
    // The rows run in order in one drawer, so an earlier name can be taken: ".." became "file",
    // and the empty name becomes "file-2". The limit counts bytes: 96 r and .pdf make 100. With 93
    // z, ó (2 bytes) and .docx (5) also make 100, but 94 z leave no room for ó, so 99 remain. An
    // ending as long as that of the x row is not kept as a file type.
    struct {
        std::string name, saved;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\x\\evil.exe", "evil.exe"},
        {"..", "file"},
        {"-rf", "rf"},
        {".bashrc", "bashrc"},
        {"a\x01\x1b" "b.txt", "ab.txt"},
        {"Work:Docs/Zdjęcie.jpg", "Zdjęcie.jpg"},
        // Too long: the stem is cut to 100 bytes in all, the file type kept,
        // never half a character.
        {std::string(300, 'a'), std::string(100, 'a')},
        {std::string(120, 'r') + ".pdf", std::string(96, 'r') + ".pdf"},
        {std::string(93, 'z') + "ółw.docx", std::string(93, 'z') + "ó.docx"},
        {std::string(94, 'z') + "ółw.docx", std::string(94, 'z') + ".docx"},
        {std::string(101, 'x') + ".averyveryverylongending", std::string(100, 'x')},
        {"." + std::string(130, 'n') + ".txt", std::string(96, 'n') + ".txt"},
        {"", "file-2"},   // "file" is taken by now
    };
    for (auto& c : cases) {
        statuses.clear();
        file("ID1", c.name, "first");
        EXPECT_EQ(read("PROGDIR:Downloads/" + c.saved), "first") << c.name;
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), "Saved: PROGDIR:Downloads/" + c.saved);
    }
    // The same name again: a new file beside it, the first one kept.
    file("ID2", "report.pdf", "second");
    EXPECT_EQ(read("PROGDIR:Downloads/report.pdf"), "first");
    EXPECT_EQ(read("PROGDIR:Downloads/report-2.pdf"), "second");
    file("ID3", "report.pdf", "third");
    EXPECT_EQ(read("PROGDIR:Downloads/report-3.pdf"), "third");
    EXPECT_EQ(statuses.back(), "Saved: PROGDIR:Downloads/report-3.pdf");

    // A name the user chose in the save requester is written as chosen.
    std::snprintf(pending_save, sizeof pending_save, "PROGDIR:Downloads/report.pdf");
    // pending_save wins over the name in the line and may replace a file. It is emptied by use, or
    // the next file received would land there too.
    file("ID4", "x.bin", "chosen");
    EXPECT_EQ(read("PROGDIR:Downloads/report.pdf"), "chosen");
    EXPECT_EQ(pending_save[0], 0);

    // What takes the chosen name's place after the requester (another user
    // in a shared drawer) is not written through: a link to one of the
    // user's files, or a pipe, which would have stopped the program.
    testkit::write_file(host_path("PROGDIR:keep.key"), "secret");
    ASSERT_EQ(::symlink(host_path("PROGDIR:keep.key").c_str(), host_path("PROGDIR:Downloads/link.pdf").c_str()), 0);
    std::snprintf(pending_save, sizeof pending_save, "PROGDIR:Downloads/link.pdf");
    file("ID6", "x.bin", "planted");
    EXPECT_EQ(read("PROGDIR:keep.key"), "secret");
    EXPECT_EQ(statuses.back(), "Can't save PROGDIR:Downloads/link.pdf");
    const std::string pipe = host_path("PROGDIR:Downloads/pipe.pdf");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // With a reader there, a plain open for writing succeeds at once, so the refusal below can't
    // come from an open failing for want of one.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);   // so that no open can hang here
    ASSERT_GE(reader, 0);
    std::snprintf(pending_save, sizeof pending_save, "PROGDIR:Downloads/pipe.pdf");
    file("ID7", "x.bin", "planted");
    EXPECT_EQ(statuses.back(), "Can't save PROGDIR:Downloads/pipe.pdf");
    ::close(reader);

    // No payload: nothing written.
    feed({"FILE", "a@s.whatsapp.net", "ID5", "none.txt", "0"});
    EXPECT_EQ(statuses.back(), "Not enough memory for file");
    EXPECT_FALSE(file_exists("PROGDIR:Downloads/none.txt"));
}

// The name is T:ZT- with the first 12 characters of the ID and the file type, with slash, colon
// and quote turned into _. The type counts with its dot: .o__g has five characters and stays,
// .bzip2 has six and is dropped. A name without a dot, such as -oProxy, gives no type.
TEST_F(MediaLines, AFileForAProgramGoesToAPlainTemporaryNameAndStartsIt)
{
    std::string out = tree->path() + "/args.txt";
    std::string prog = recorder_script(out);
    struct {
        std::string id, name, temp;
    } cases[] = {
        {"3EB0ABCDEF0123456789", "clip.mp4", "T:ZT-3EB0ABCDEF01.mp4"},
        {"AB/C:D\"EF", "x.o/\"g", "T:ZT-AB_C_D_EF.o__g"},
        {"ID", "archive.tar.bzip2", "T:ZT-ID"},   // extension over five characters
        {"ID", "-oProxy", "T:ZT-ID"},
    };
    for (auto& c : cases) {
        // The last round's output must go, or wait_for would return it before the new program has
        // run.
        std::remove(out.c_str());
        std::snprintf(pending_ext, sizeof pending_ext, "%s", prog.c_str());
        file(c.id, c.name, "data");
        EXPECT_EQ(read(c.temp), "data") << c.temp;
        // The script prints one line per argument, so a single line shows that the path was passed
        // whole, and as a host path instead of T:.
        EXPECT_EQ(wait_for(out), host_path(c.temp) + "\n") << "one argument: the file";
        EXPECT_EQ(statuses.back(), "Opening in rec.sh");
        EXPECT_EQ(pending_ext[0], 0);
    }
    std::snprintf(pending_ext, sizeof pending_ext, "%s", (tree->path() + "/missing").c_str());
    file("ID", "a.txt", "data");
    EXPECT_EQ(statuses.back(), "Can't start " + tree->path() + "/missing");
}

TEST_F(MediaLines, FetchRequestsAndTheVoicePlayer)
{
    chat_rec* c = chat("a@s.whatsapp.net", true, true);
    feed(incoming("a@s.whatsapp.net", "M1", 0, "document"));
    feed(incoming("a@s.whatsapp.net", "M2", 0, "ptt"));
    msg_rec* doc = msg_find(c, "M1");
    msg_rec* ptt = msg_find(c, "M2");
    ASSERT_TRUE(doc && ptt);
    download(doc, 0);
    ASSERT_EQ(words_sent("GETFILE").size(), 1u);
    EXPECT_EQ(words_sent("GETFILE")[0], (std::vector<std::string>{"GETFILE", "a@s.whatsapp.net", "M1"}));
    EXPECT_EQ(statuses.back(), "Downloading...");

    play_voice(ptt);
    EXPECT_EQ(activity.playing_msg, ptt);
    EXPECT_EQ(words_sent("PLAY").back(), (std::vector<std::string>{"PLAY", "a@s.whatsapp.net", "M2", "16000"}));
    EXPECT_EQ(statuses.back(), "Loading voice message...");

    // With EXTAUDIO the note goes to that program instead.
    std::snprintf(pr.extaudio, sizeof pr.extaudio, "C:Player");
    play_voice(ptt);
    // The program waits in pending_ext until the FILE line arrives, and so the note is fetched
    // with GETFILE, the second one, and not with PLAY.
    EXPECT_STREQ(pending_ext, "C:Player");
    EXPECT_EQ(words_sent("GETFILE").size(), 2u);

    // With the link down nothing is asked.
    link_on = 0;
    sent.clear();
    download(doc, 0);
    play_external(doc, "a@s.whatsapp.net", "C:X");
    EXPECT_TRUE(sent.empty());
}

TEST_F(MediaLines, AFileIsSentWholeWithTheComposerAndTheAnsweredMessage)
{
    chat_rec* c = chat("a@s.whatsapp.net", true, true);
    feed(incoming("a@s.whatsapp.net", "Q1"));
    composer.reply_to = msg_find(c, "Q1");
    ed_set(&editor.ed_msg, "caption");
    std::string data = "%PDF-1.4\n" + std::string(100000, 'x');
    testkit::write_file(host_path("PROGDIR:doc.pdf"), data);
    send_path("PROGDIR:doc.pdf", 1);
    ASSERT_EQ(bins.size(), 1u);
    // The words are the chat, the name without its drawer, the composer's text, the answered
    // message's ID, and photo, with 1 as the second argument above.
    EXPECT_EQ(bins[0].args, (std::vector<std::string>{"PUT", "a@s.whatsapp.net", "doc.pdf", "caption", "Q1", "photo"}));
    EXPECT_EQ(bins[0].payload, data);
    EXPECT_EQ(statuses.back(), "Sending: doc.pdf");
    // Sending uses up the composer: text and answered message are cleared, so they don't go out
    // again with the next message.
    EXPECT_EQ(editor.ed_msg.len, 0);
    EXPECT_EQ(composer.reply_to, nullptr);

    // An empty file, a drawer and a missing file are not sent.
    testkit::write_file(host_path("PROGDIR:empty"), "");
    dir_create("PROGDIR:drawer");
    for (const char* p : {"PROGDIR:empty", "PROGDIR:drawer", "PROGDIR:nothing"}) {
        send_path(p, 0);
        EXPECT_EQ(statuses.back(), "Can't read file") << p;
    }
    EXPECT_EQ(bins.size(), 1u);
}

TEST_F(MediaLines, WebAddressesOpenOnlyOverHttpAndHttps)
{
    std::string out = tree->path() + "/url.txt";
    std::string prog = recorder_script(out);
    std::snprintf(pr.browser, sizeof pr.browser, "%s", prog.c_str());
    open_url("www.example.org/a\"b");
    EXPECT_EQ(wait_for(out), "https://www.example.org/a%22b\n");
    EXPECT_EQ(statuses.back(), "Opening: https://www.example.org/a%22b");

    std::remove(out.c_str());
    for (const char* u : {"file:///etc/passwd", "javascript:alert(1)", "-http://x"}) {
        open_url(u);
        EXPECT_EQ(statuses.back(), std::string("Can't open: ") + u);
    }
    // A program started by mistake would write a moment later, so the test waits before it checks
    // that there is no file.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(file_exists(out));

    // BROWSER naming a drawer: the desktop's opener takes the address.
    std::snprintf(pr.browser, sizeof pr.browser, "%s", tree->path().c_str());
    programs_set_opener(prog);
    open_url("http://example.org/");
    EXPECT_EQ(wait_for(out), "http://example.org/\n");

    // A browser where someone else could have put it (RAM:Sparlin open to
    // everyone) is passed over: the desktop's opener takes the address.
    std::remove(out.c_str());
    pr.browser[0] = 0;
    const std::string planted = tree->path() + "/planted";
    dir_create("RAM:Sparlin");
    ::chmod(host_path("RAM:Sparlin").c_str(), 0777);
    testkit::write_file(host_path("RAM:Sparlin/Sparlin"), "#!/bin/sh\ntouch '" + planted + "'\n");
    ::chmod(host_path("RAM:Sparlin/Sparlin").c_str(), 0755);
    open_url("http://example.org/b");
    // Waiting for the opener's output comes first; then the missing planted file shows that the
    // browser in RAM:Sparlin was not run.
    EXPECT_EQ(wait_for(out), "http://example.org/b\n");
    EXPECT_FALSE(file_exists(planted));
}

TEST_F(MediaLines, CallsRingAndEnd)
{
    chat("a@s.whatsapp.net");
    pr.calls = 1;
    // With calls at 1 a ring changes nothing; at 2 the same line opens the dialog.
    feed({"CALL", "ring", "a@s.whatsapp.net", "C1", "a@s.whatsapp.net", "1"});
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_EQ(activity.call_id[0], 0);
    pr.calls = 2;
    feed({"CALL", "ring", "a@s.whatsapp.net", "C1", "a@s.whatsapp.net", "1"});
    EXPECT_EQ(dialogs.dlg, dlg_id_call);
    EXPECT_STREQ(activity.call_id, "C1");
    EXPECT_EQ(call_video, 1);
    EXPECT_EQ(activity.call_until, amiga_now() + 45);
    feed({"CALL", "end", "C2", "terminate"});
    EXPECT_STREQ(activity.call_id, "C1") << "another call's end leaves this one";
    // The ID must match for the call to end, and the last word picks the status text: accept means
    // another device took it.
    feed({"CALL", "end", "C1", "accept"});
    EXPECT_EQ(activity.call_id[0], 0);
    EXPECT_EQ(dialogs.dlg, 0);
    EXPECT_EQ(statuses.back(), "Call answered on another device");

    // Another dialog open: a pop-up rings instead, past the mute.
    dialogs.dlg = dlg_id_settings;
    feed({"CALL", "ring", "a@s.whatsapp.net", "C3", "a@s.whatsapp.net", "0"});
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].text, "Voice call - calling...");
    // The end of a call closes only the call dialog, so Settings stays open.
    feed({"CALL", "end", "C3", "terminate"});
    EXPECT_EQ(statuses.back(), "Call ended");
    EXPECT_EQ(dialogs.dlg, dlg_id_settings);
}

TEST_F(MediaLines, SearchContactsAndMembersKeepTheirLimits)
{
    for (int i = 0; i < 51; i++)
        feed({"SRES", "a@s", "M" + std::to_string(i), "100", "Ala", "text", "1"});
    EXPECT_EQ(list_view.nsres, 0) << "no search field text: results are not kept";
    session.dirty = 0;
    feed({"SRESEND"});
    EXPECT_EQ(session.dirty & 1u, 1u);

    for (int i = 0; i < 600; i++)
        feed({"CONTACT", std::to_string(i) + "@s", "N" + std::to_string(i)});
    EXPECT_EQ(ncontacts, 600);
    EXPECT_EQ(contacts[599].name, "N599");
    dialogs.dlg = dlg_id_new_chat;
    session.dirty = 0;
    feed({"CONTACTSEND"});
    EXPECT_EQ(contacts_state, 2);
    EXPECT_EQ(session.dirty & 0x20u, 0x20u);

    // One line for the user and 256 for others make 257, but 256 are kept: the last is dropped and
    // the user stays at index 0.
    feed({"MEMBER", "g@g.us", "me@s", "", "1"});
    for (int i = 0; i < 256; i++)
        feed({"MEMBER", "g@g.us", std::to_string(i) + "@s", "M", "0"});
    EXPECT_EQ(nmembers, 256);
    EXPECT_EQ(members[0].name, "You");
    EXPECT_EQ(members[0].is_me, 1);
    EXPECT_EQ(members[0].admin, 1);

    chat_rec* g = chat("g@g.us", true, true);
    info_loading = 1;
    dialogs.dlg = dlg_id_info;
    feed({"INFOEND", "g@g.us", "About us", "3"});
    EXPECT_EQ(info_loading, 0);
    EXPECT_STREQ(g->description, "About us");
    // After add the member list is out of date, so it is emptied and INFO is sent again, which
    // sets info_loading back to 1. After leave there is no group to show and the dialog closes.
    feed({"GOK", "g@g.us", "Done", "add"});
    EXPECT_EQ(statuses.back(), "Done");
    EXPECT_STREQ(dialogs.dlg_ok, "Done");
    EXPECT_EQ(nmembers, 0);
    EXPECT_EQ(info_loading, 1);
    EXPECT_EQ(words_sent("INFO").back(), (std::vector<std::string>{"INFO", "g@g.us"}));
    feed({"GOK", "g@g.us", "Left", "leave"});
    EXPECT_EQ(dialogs.dlg, 0);
}

TEST_F(MediaLines, ThumbnailsWithoutUsablePixelsAreNotAskedAgain)
{
    chat_rec* c = chat("a@s.whatsapp.net", true, true);
    feed(incoming("a@s.whatsapp.net", "P1", 0, "image"));
    msg_rec* m = msg_find(c, "P1");
    m->thumb_state = 1;
    // 2 x 2 pixels of 3 bytes need 12, and 11 are given. Reading by the stated width and height
    // would run past the end, so they must be checked against the payload.
    std::string px(2 * 2 * 3 - 1, '\x40');   // one byte short of 2 x 2
    feed({"IMG", "thumb", "a@s.whatsapp.net/P1", "100", "2", "2", std::to_string(px.size())},
         reinterpret_cast<const unsigned char*>(px.data()), long(px.size()));
    // State 2 is the one in which want_thumb never asks, so a broken picture isn't fetched over
    // and over. IMGRETRY below is the way back, to state 0.
    EXPECT_EQ(m->thumb_state, 2);
    EXPECT_EQ(m->thumb, nullptr);
    feed({"IMG", "thumb", "a@s.whatsapp.net/P1", "100", "0", "0", "0"});
    EXPECT_EQ(m->thumb_state, 2);
    session.dirty = 0;
    feed({"IMGRETRY", "a@s.whatsapp.net", "P1"});
    EXPECT_EQ(m->thumb_state, 0);
    EXPECT_EQ(m->layout_key, 0);
    EXPECT_EQ(session.dirty & 4u, 4u);
    // A key without '/' or for a message not held is ignored.
    feed({"IMG", "thumb", "nokey", "100", "0", "0", "0"});
    feed({"IMG", "thumb", "a@s.whatsapp.net/NONE", "100", "0", "0", "0"});
}

TEST_F(MediaLines, VideoLinesReachOnlyTheShownVideo)
{
    chat_rec* c = chat("a@s.whatsapp.net", true, true);
    feed(incoming("a@s.whatsapp.net", "V1", 0, "video"));
    viewer.view_msg = msg_find(c, "V1");
    dialogs.dlg = dlg_id_viewer;
    viewer.view_video = 1;
    canvas.win = nullptr;   // nothing is drawn
    // The engine's text is Polish; the words in brackets are translated and the numbers kept.
    feed({"VSTAT", "a@s.whatsapp.net", "V1", "0:03 / 0:10  (za wolno: pominięto 12)"});
    EXPECT_STREQ(viewer.vstat, "0:03 / 0:10  (too slow: skipped 12)");
    feed({"VSTAT", "a@s.whatsapp.net", "OTHER", "x"});
    EXPECT_STREQ(viewer.vstat, "0:03 / 0:10  (too slow: skipped 12)");
    feed({"VPOS", "a@s.whatsapp.net", "V1", "3000", "10000"});
    EXPECT_EQ(viewer.vpos_ms, 3000);
    EXPECT_EQ(viewer.vdur_ms, 10000);
    feed({"VPOS", "a@s.whatsapp.net", "OTHER", "1", "2"});
    EXPECT_EQ(viewer.vpos_ms, 3000);
}

// A voice note recorded from the (null) microphone goes out as PTT with its
// length and waveform; ffprobe reads the payload as Ogg Opus.
TEST_F(MediaLines, ARecordedVoiceNoteIsSentAsPtt)
{
    chat("a@s.whatsapp.net", true, true);
    static int64_t fake = 0;
    clock_set_ms([] { return fake; });
    std::vector<int16_t> tone(24000);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / 16000));
    audio_null_setup s;
    // The setup holds only a pointer to the samples, so tone has to stay alive while the null
    // audio is in use.
    s.capture = tone.data();
    s.capture_len = long(tone.size());
    audio_null_use(s);
    ASSERT_EQ(rec_start(16000, 120, 0), 1);
    activity.rec_on = 1;
    // Each turn moves the clock 50 ms, lets the null audio deliver and then has the recorder
    // collect. 50 ms at 16000 a second are 800 samples, so 24000 take about 30 turns; the limit of
    // 40 ends the loop if none arrive.
    for (int i = 0; i < 40 && rec_samples() < 24000; i++) {
        fake += 50;
        audio_null_pump();
        rec_poll();
    }
    rec_finish(1);
    clock_set_ms(nullptr);
    audio_null_off();
    EXPECT_EQ(activity.rec_on, 0);
    ASSERT_EQ(bins.size(), 1u);
    const sent_bin& b = bins[0];
    ASSERT_EQ(b.args.size(), 4u);
    EXPECT_EQ(b.args[0], "PTT");
    EXPECT_EQ(b.args[1], "a@s.whatsapp.net");
    EXPECT_EQ(b.args[3].size(), 128u);
    EXPECT_EQ(b.args[3].find_first_not_of("0123456789ABCDEF"), std::string::npos);
    std::string ogg = tree->path() + "/note.ogg";
    testkit::write_file(ogg, b.payload);
    std::string probe = testkit::run("ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 '" +
                                     ogg + "'");
    // rfind from position 0 tests the start only, since the sample rate follows the codec name.
    EXPECT_EQ(probe.rfind("opus", 0), 0u) << probe;
    // The seconds field is the note's length rounded up.
    double secs = std::atof(testkit::run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                         ogg + "'").c_str());
    // atof gives 0 if ffprobe printed no number, and this catches it.
    EXPECT_GT(secs, 1.0);
    // The 0.01 keeps a length just over a full second from counting as another: 1.5 gives 2, and
    // 2.005 gives 2 and not 3.
    EXPECT_EQ(b.args[2], std::to_string(long(std::ceil(secs - 0.01))));

    // Too short: nothing sent.
    bins.clear();
    // rec_on is set without a new rec_start, so there is no fresh sound to send.
    activity.rec_on = 1;
    rec_finish(1);
    EXPECT_TRUE(bins.empty());
    EXPECT_EQ(statuses.back(), "Recording too short");
}

} // namespace
