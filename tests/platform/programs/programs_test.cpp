// Starting programs: command lines split as the Amiga shell splits them and
// never given to a shell; files and web addresses handed to the desktop's
// opener, web addresses only when they are http or https.
#include "platform/programs/programs.h"
#include "platform/paths.h"

#include "testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// Takes a host path, not an assign. stat follows links, so a link to nothing counts as missing.
bool exists(const std::string& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Waits up to two seconds for a file to appear.
std::string wait_for(const std::string& p)
{
    for (int i = 0; i < 200 && !exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A shell creates the output file before the command writes to it, so the writer gets a moment
    // more to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A file that never came reads as an empty string, which fails the comparison in the caller.
    return exists(p) ? testkit::read_file(p) : "";
}

} // namespace

TEST(Programs, CommandLinesSplitLikeTheAmigaShell)
{
    // Inside quotes the star is an escape: *\" gives a quote and *N a line break. Outside quotes
    // it is an ordinary character, so **x stays as it is. Empty quotes make an empty word, while
    // an empty line makes no words.
    struct row {
        const char* line;
        std::vector<std::string> words;
    } rows[] = {
        {"\"SYS:Utilities/Player\" \"RAM:T/ZT-1.mp3\"", {"SYS:Utilities/Player", "RAM:T/ZT-1.mp3"}},
        {"  mpv   file.ogg ", {"mpv", "file.ogg"}},
        {"\"a *\"quoted*\" word\" **x", {"a \"quoted\" word", "**x"}},
        {"\"line*Nbreak\" \"\"", {"line\nbreak", ""}},
        {"\"x; rm -rf /\" $(id) `id`", {"x; rm -rf /", "$(id)", "`id`"}},
        {"", {}},
    };
    for (const auto& r : rows) EXPECT_EQ(split_command_line(r.line), r.words) << r.line;
}

TEST(Programs, NoShellSeesTheArguments)
{
    testkit::temp_tree tree;
    // The names to be touched are relative, so they have to land in the scratch tree.
    ASSERT_EQ(::chdir(tree.path().c_str()), 0);
    // Split without a shell, touch gets three names: "a; touch evil", "$(touch" and "evil2)". A
    // shell would instead have run the commands in them and made evil and evil2.
    const std::string line = "\"/usr/bin/touch\" \"a; touch evil\" $(touch evil2)";
    EXPECT_EQ(SystemTagList(line.c_str(), nullptr), 0);
    EXPECT_TRUE(exists("a; touch evil"));
    EXPECT_TRUE(exists("$(touch"));
    EXPECT_FALSE(exists("evil"));
    EXPECT_FALSE(exists("evil2"));
    ASSERT_EQ(::chdir("/"), 0);
    // -1 means the program could not be started; the 1 that false returns below is the exit code
    // of a program that ran.
    EXPECT_EQ(SystemTagList("\"/no/such/program\" x", nullptr), -1);
    EXPECT_EQ(SystemTagList("false", nullptr), 1);
    // Started without waiting.
    const std::string later = tree.path() + "/later";
    const TagItem async[] = {{SYS_Asynch, 1}, {NP_StackSize, 0x40000}, {TAG_DONE, 0}};
    // Here 0 says only that touch was started, so the file has to be waited for.
    EXPECT_EQ(SystemTagList(("touch \"" + later + "\"").c_str(), async), 0);
    wait_for(later);
    EXPECT_TRUE(exists(later));
    programs_reap();
}

TEST(Programs, OnlyWebAddressesOfHttpAndHttpsOpen)
{
    testkit::temp_tree tree;
    const std::string opener = tree.path() + "/opener", log = tree.path() + "/log";
    // Each argument is logged with a bar after it, which shows where one ends and whether there
    // were more.
    testkit::write_file(opener, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + log + "'\n");
    ::chmod(opener.c_str(), 0700);
    programs_set_opener(opener);
    // Apart from other schemes, the list holds addresses that only resemble web ones: a single
    // slash, a leading dash, a blank inside and a line break at the end.
    for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "ftp://example.org/", "http:/x", "-http://x",
                            "http://a b", "https://x\n", "mailto:a@b", ""})
        EXPECT_FALSE(open_url_host(bad)) << bad;
    // The scheme matches in either case, and the address goes on unchanged, with its quotes and
    // ampersand, as a single argument.
    EXPECT_TRUE(open_url_host("HTTPS://example.org/a?b=c&d=\"e\""));
    EXPECT_EQ(wait_for(log), "HTTPS://example.org/a?b=c&d=\"e\"|");
    ::unlink(log.c_str());

    const std::string file = tree.path() + "/-rf";
    testkit::write_file(file, "x");
    ASSERT_EQ(::chdir(tree.path().c_str()), 0);
    EXPECT_TRUE(open_file_host("-rf"));   // a name like an option goes as a path
    // The log was removed after the first opening, so this text can only come from the second.
    EXPECT_EQ(wait_for(log), "./-rf|");
    EXPECT_FALSE(open_file_host(tree.path() + "/missing"));
    ASSERT_EQ(::chdir("/"), 0);
    programs_set_opener("");
    programs_reap();
}

namespace {

// A script file and a test program that writes its arguments to a marker.
struct script_fixture {
    testkit::temp_tree tree;
    // The blank in the folder's name means that a script must quote the path to name the program.
    std::string program = tree.path() + "/prog dir/marker-writer";
    std::string marker = tree.path() + "/marker";
    std::string script = tree.path() + "/restart";

    script_fixture()
    {
        ::mkdir((tree.path() + "/prog dir").c_str(), 0700);
        // The text goes to a .part file that is then renamed within the same folder, so a marker
        // that exists is already complete.
        testkit::write_file(program, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + marker + ".part'\nmv '" + marker +
                                         ".part' '" + marker + "'\n");
        ::chmod(program.c_str(), 0700);
    }
    // Writes the text to the script file and has Execute carry it out. The result is 0 when the
    // script was accepted and -1 when it was refused; with async false the call returns after the
    // program has ended.
    LONG execute(const std::string& text, bool async = true)
    {
        testkit::write_file(script, text);
        const TagItem tags[] = {{SYS_Asynch, async ? 1u : 0u}, {TAG_DONE, 0}};
        return SystemTagList(("Execute \"" + script + "\"").c_str(), tags);
    }
};

} // namespace

TEST(Programs, ExecuteWaitsThenStartsTheProgramDetached)
{
    script_fixture f;
    const auto t0 = std::chrono::steady_clock::now();
    // Inside the quoted word *\" stands for a quote, so the program gets a\"b; $(id) reaches it as
    // plain text.
    EXPECT_EQ(f.execute("Wait 1\nRun >NIL: <NIL: \"" + f.program + "\" RESTART \"two words\" \"a*\"b\" $(id)\n"), 0);
    const auto returned = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(returned, std::chrono::milliseconds(500)) << "Execute with SYS_Asynch returns at once";
    EXPECT_FALSE(exists(f.marker)) << "the program runs only after the wait";
    for (int i = 0; i < 300 && !exists(f.marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto ran = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(exists(f.marker));
    // The bound lies 50 ms below the full second of Wait 1, so a small timing difference does not
    // fail the test.
    EXPECT_GE(ran, std::chrono::milliseconds(950));
    EXPECT_EQ(testkit::read_file(f.marker), "RESTART|two words|a\"b|$(id)|");
    programs_reap();

    // Waited for without SYS_Asynch; the program's name through an assign.
    ::unlink(f.marker.c_str());
    const std::string before = path_root();
    path_set_root(f.tree.path());
    ::mkdir((f.tree.path() + "/progdir").c_str(), 0700);
    ::rename(f.program.c_str(), (f.tree.path() + "/progdir/prog").c_str());
    // Blank lines, a carriage return at the line's end and the two redirections in the other order
    // are all accepted. The moved program still writes to the same marker, because that path
    // stands in its text, and the marker can be read at once since this call waits.
    EXPECT_EQ(f.execute("\nRun <NIL: >NIL: \"PROGDIR:prog\" x\r\n\n", false), 0);
    EXPECT_EQ(testkit::read_file(f.marker), "x|");
    path_set_root(before);
}

TEST(Programs, ExecuteRefusesScriptsItDoesNotFullyUnderstand)
{
    script_fixture f;
    const std::string run = "Run >NIL: <NIL: \"" + f.program + "\" RESTART\n";
    // A working script without the execute bit: if it were run all the same, through a shell for
    // instance, it would leave the marker.
    const std::string plain = f.tree.path() + "/plain";
    testkit::write_file(plain, "#!/bin/sh\ntouch '" + f.marker + "'\n");
    ::chmod(plain.c_str(), 0600);
    // Several rows join a faulty line with a good Run line. The script has to be refused as a
    // whole, or the good line would start the program and leave the marker.
    struct row {
        const char* why;
        std::string text;
    } rows[] = {
        {"unknown command", "Wait 0\nDelete \"" + f.marker + "\"\n" + run},
        {"command after the Run line", run + "Wait 1\n"},
        {"second Run line", run + run},
        {"missing program", "Run >NIL: <NIL: \"" + f.tree.path() + "/nothing\"\n"},
        {"not executable", "Run >NIL: <NIL: \"" + plain + "\"\n"},
        {"a folder", "Run >NIL: <NIL: \"" + f.tree.path() + "\"\n"},
        {"relative program", "Run >NIL: <NIL: marker-writer\n"},
        {"unbalanced quotes", "Run >NIL: <NIL: \"" + f.program + " RESTART\n"},
        {"unbalanced quotes in Wait", "Wait \"1\n" + run},
        {"no Run line", "Wait 0\n"},
        {"empty script", ""},
        {"output not to NIL:", "Run >RAM:log <NIL: \"" + f.program + "\"\n"},
        {"no redirections", "Run \"" + f.program + "\" a b\n"},
        {"Wait without a number", "Wait 1x\n" + run},
        {"Wait with two numbers", "Wait 1 2\n" + run},
        {"Wait too long", "Wait 999999999\n" + run},
    };
    // The script is started with SYS_Asynch and still answers -1, so it is checked before the call
    // returns and not in the background.
    for (const auto& r : rows) EXPECT_EQ(f.execute(r.text), -1) << r.why;
    const TagItem async[] = {{SYS_Asynch, 1}, {TAG_DONE, 0}};
    EXPECT_EQ(SystemTagList(("Execute \"" + f.tree.path() + "/no-script\"").c_str(), async), -1);
    // Execute without a script name is refused like a missing script.
    EXPECT_EQ(SystemTagList("Execute", async), -1);
    // Gives a program that was started by mistake time to leave its marker.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(exists(f.marker)) << "nothing ran";
    programs_reap();
}

TEST(Programs, NothingStartsFromAPlaceSomeoneElseCanWrite)
{
    script_fixture f;
    const std::string& t = f.tree.path();
    // Both folders can be written by everyone, but in the sticky one other users cannot replace a
    // file that is not theirs. That is why a program of the user's own is accepted there.
    const std::string open_dir = t + "/open", sticky = t + "/sticky";
    ::mkdir(open_dir.c_str(), 0700);
    ::chmod(open_dir.c_str(), 0777);
    ::mkdir(sticky.c_str(), 0700);
    ::chmod(sticky.c_str(), 01777);
    // Each copy carries the same text and so writes the same marker, whichever of them runs.
    const std::string body = testkit::read_file(f.program);
    auto program_at = [&](const std::string& p, mode_t mode) {
        testkit::write_file(p, body);
        ::chmod(p.c_str(), mode);
        return p;
    };
    // The program's own mode is in order here; only its folder is the reason to refuse it.
    const std::string in_open = program_at(open_dir + "/prog", 0755);
    const std::string writable = program_at(t + "/prog dir/writable", 0777);
    const std::string in_sticky = program_at(sticky + "/prog", 0755);
    // The target is acceptable, but the link lies where anyone could point it at another program.
    const std::string link = open_dir + "/link";
    ASSERT_EQ(::symlink(f.program.c_str(), link.c_str()), 0);
    ::mkdir((open_dir + "/sub").c_str(), 0700);
    // The folder sub is private, yet whoever can write to the one above could put another sub in
    // its place, so the folders further up the path count as well.
    const std::string below_open = program_at(open_dir + "/sub/prog", 0755);

    struct row {
        const char* why;
        std::string program;
        bool trusted;
    } rows[] = {
        {"in a private folder", f.program, true},
        {"in a sticky folder, the user's own", in_sticky, true},
        {"in a folder everyone can write", in_open, false},
        {"below a folder everyone can write", below_open, false},
        {"writable by everyone", writable, false},
        {"through a link in a folder everyone can write", link, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(program_trusted(r.program), r.trusted) << r.why;
        ::unlink(f.marker.c_str());
        // run_program takes the words already split and reaches the same verdict as
        // program_trusted.
        EXPECT_EQ(run_program({r.program, "x"}), r.trusted) << r.why;
        if (r.trusted) {
            EXPECT_EQ(wait_for(f.marker), "x|") << r.why;
        }
        // Execute follows the same rule. The call waits, so the marker with y is written before
        // the next row removes it and cannot turn up late.
        EXPECT_EQ(f.execute("Run >NIL: <NIL: \"" + r.program + "\" y\n", false), r.trusted ? 0 : -1) << r.why;
    }
    // A script in a folder everyone can write is not carried out either.
    ::unlink(f.marker.c_str());
    testkit::write_file(open_dir + "/restart", "Run >NIL: <NIL: \"" + f.program + "\" z\n");
    // The program named in the script is acceptable; the script's own folder is what gets it
    // refused.
    EXPECT_EQ(SystemTagList(("Execute \"" + open_dir + "/restart\"").c_str(), nullptr), -1);
    // A program that belongs to another user (only root can make one here).
    if (::getuid() == 0) {
        const std::string theirs = program_at(t + "/prog dir/theirs", 0755);
        ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
        EXPECT_FALSE(program_trusted(theirs));
        EXPECT_FALSE(run_program({theirs}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The marker was removed after the last row, so it could only be back if one of the refused
    // programs had run.
    EXPECT_FALSE(exists(f.marker)) << "nothing ran";
    programs_reap();
}
