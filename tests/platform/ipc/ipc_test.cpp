// Local sockets in the private folder and the public port "Zeltrani": found
// by another copy, which can only bring it to the front. The other copy is
// played by Python's socket module.
#include "platform/exec/ports.h"
#include "platform/ipc/local_socket.h"
#include "platform/wait.h"

#include "testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct private_sockets {
    testkit::temp_tree tree;
    std::string folder = tree.path() + "/run";
    private_sockets() { ipc_set_folder(folder); }
    ~private_sockets() { ipc_set_folder(""); }
};

} // namespace

TEST(LocalSockets, PrivateFolderOneListenerPerName)
{
    private_sockets s;
    ASSERT_EQ(::mkdir(s.folder.c_str(), 0755), 0);
    EXPECT_EQ(ipc_folder(), s.folder);
    struct stat st;
    ASSERT_EQ(::stat(s.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);   // opened to others: closed again

    EXPECT_FALSE(ipc_name_ok("../x"));
    EXPECT_FALSE(ipc_name_ok("a/b"));
    EXPECT_FALSE(ipc_name_ok(""));
    EXPECT_EQ(ipc_listen("../escape"), -1);

    EXPECT_EQ(ipc_connect("Zeltrani"), -1);
    const int l = ipc_listen("Zeltrani");
    ASSERT_GE(l, 0);
    EXPECT_EQ(ipc_listen("Zeltrani"), -1);   // taken while someone listens
    const int c = ipc_connect("Zeltrani");
    ASSERT_GE(c, 0);
    EXPECT_TRUE(ipc_peer_is_user(c));
    int a = -1;
    for (int i = 0; i < 100 && a < 0; ++i) {
        a = ipc_accept(l);
        if (a < 0) usleep(10000);
    }
    ASSERT_GE(a, 0);
    close(a);
    close(c);
    // A socket left behind by a copy that ended is taken over.
    close(l);
    const int again = ipc_listen("Zeltrani");
    EXPECT_GE(again, 0);
    ipc_unlisten(again, "Zeltrani");
    EXPECT_EQ(ipc_connect("Zeltrani"), -1);
}

TEST(PublicPort, AnotherCopyFindsItAndOnlyBringsItToTheFront)
{
    private_sockets s;
    MsgPort* port = CreateMsgPort();
    port->mp_Node.ln_Name = "Zeltrani";
    AddPort(port);
    EXPECT_EQ(FindPort("Zeltrani"), port);   // this program's own
    const std::string path = ipc_folder() + "/Zeltrani";
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another copy sends CTRL-C and CTRL-F: only CTRL-F arrives.
    SetSignal(0, SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_F);
    int status = -1;
    testkit::python("import socket,struct,sys\ns=socket.socket(socket.AF_UNIX)\ns.connect(sys.stdin.read())\n"
                    "s.sendall(struct.pack('<I', (1<<12)|(1<<15)))\ns.close()\n",
                    path, &status);
    EXPECT_EQ(status, 0);
    uint32_t raised = 0;
    wait_sockets({}, SIGBREAKF_CTRL_C | SIGBREAKF_CTRL_F, 3000, &raised);
    EXPECT_EQ(raised, SIGBREAKF_CTRL_F);
    RemPort(port);
    EXPECT_NE(::stat(path.c_str(), &st), 0);   // gone with the port
    EXPECT_EQ(FindPort("Zeltrani"), nullptr);
    DeleteMsgPort(port);
}

TEST(PublicPort, FindingAnotherCopyAndSignallingIt)
{
    private_sockets s;
    const std::string path = ipc_folder() + "/Zeltrani";
    // The other copy: listens, then reports the signal word it received.
    const std::string script =
        "import socket,struct,sys,os\npath=sys.stdin.readline().strip()\n"
        "l=socket.socket(socket.AF_UNIX)\nl.bind(path)\nl.listen(1)\nprint('ready',flush=True)\n"
        "c,_=l.accept()\nd=c.recv(4)\nprint(struct.unpack('<I',d)[0])\n";
    const std::string out_file = s.tree.path() + "/out";
    const std::string cmd = "printf '%s\\n' '" + path + "' | /usr/bin/python3 -c \"" + script + "\" > '" + out_file + "' &";
    testkit::run(cmd);
    for (int i = 0; i < 300 && testkit::read_file(out_file).find("ready") == std::string::npos; ++i) usleep(10000);
    Forbid();
    MsgPort* other = FindPort("Zeltrani");
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->mp_SigTask);
    Signal(other->mp_SigTask, SIGBREAKF_CTRL_F);
    Permit();
    std::string out;
    for (int i = 0; i < 300; ++i) {
        out = testkit::read_file(out_file);
        if (out.find('\n', out.find("ready") + 6) != std::string::npos) break;
        usleep(10000);
    }
    EXPECT_EQ(out, "ready\n32768\n");
}
