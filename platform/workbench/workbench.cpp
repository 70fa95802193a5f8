// AppWindows, AppIcons and icons.
#include "platform/workbench/workbench.h"
#include "platform/intuition/window_detail.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

// Record of one registered window. The caller owns it through the pointer AddAppWindowA returns;
// app_windows holds the same raw pointer, so RemoveAppWindow must take it off the list before
// freeing it.
struct AppWindow {
    ULONG id, userdata;
    Window* window;
    MsgPort* port;
};

struct AppIcon {
    ULONG id, userdata;
    std::string label;
    MsgPort* port;
};

namespace {

std::vector<AppWindow*> app_windows;
std::vector<AppIcon*> app_icons;

// An AppMessage with the arguments, names and locks it points to.
struct owned_appmsg {
    // Must stay the first member, as am_Message must in AppMessage: free_appmsg casts the Message
    // pointer straight back to the whole record.
    AppMessage am;
    std::vector<WBArg> args;
    std::vector<std::unique_ptr<char[]>> names;
};

void free_appmsg(Message* m)
{
    std::unique_ptr<owned_appmsg> gone(reinterpret_cast<owned_appmsg*>(m));
    for (auto& a : gone->args) UnLock(a.wa_Lock);
}

char* copy(std::vector<std::unique_ptr<char[]>>& keep, const std::string& s)
{
    // Each string has its own heap array, so the returned pointer stays valid when keep grows and
    // moves its elements.
    keep.push_back(std::make_unique<char[]>(s.size() + 1));
    std::memcpy(keep.back().get(), s.c_str(), s.size() + 1);
    return keep.back().get();
}

void send(MsgPort* port, std::unique_ptr<owned_appmsg> msg)
{
    msg->am.am_NumArgs = static_cast<LONG>(msg->args.size());
    // Taken only once args is complete, since a later push_back could move the array. An AppIcon
    // message has no arguments and gets a null list.
    msg->am.am_ArgList = msg->args.empty() ? nullptr : msg->args.data();
    CurrentTime(&msg->am.am_Seconds, &msg->am.am_Micros);
    // From here no unique_ptr owns the message; the free function is attached before PutMsg, so
    // the port never receives it without one.
    owned_appmsg* raw = msg.release();
    platform_msg_set_free(&raw->am.am_Message, free_appmsg);
    PutMsg(port, &raw->am.am_Message);
}

void watch_port(MsgPort* port)
{
    if (port) port->pump = display_pump;
    intuition_detail::rewatch();
}

} // namespace

namespace workbench_detail {

// Builds one message for the first registered entry of win that has a port, then returns; further
// entries for the same window get nothing. Paths that stat cannot find or Lock refuses are left
// out, and if none remains nothing is sent.
void files_dropped(Window* win, const std::vector<std::string>& paths, WORD x, WORD y)
{
    for (AppWindow* aw : app_windows) {
        if (aw->window != win || !aw->port) continue;
        auto msg = std::make_unique<owned_appmsg>();
        msg->am.am_Type = AMTYPE_APPWINDOW;
        msg->am.am_ID = aw->id;
        msg->am.am_UserData = aw->userdata;
        msg->am.am_MouseX = x;
        msg->am.am_MouseY = y;
        for (const auto& path : paths) {
            struct stat st;
            if (::stat(path.c_str(), &st) != 0) continue;
            WBArg arg;
            if (S_ISDIR(st.st_mode)) {
                // A drawer: its own lock and no name.
                arg.wa_Lock = Lock(path.c_str(), ACCESS_READ);
                arg.wa_Name = copy(msg->names, "");
            } else {
                const size_t slash = path.find_last_of('/');
                // "/home/a.txt" gives "/home" and the name "a.txt"; "/a.txt" has its slash at 0
                // and gives "/"; a bare "a.txt" gives ".".
                const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
                arg.wa_Lock = Lock(dir.c_str(), ACCESS_READ);
                arg.wa_Name = copy(msg->names, slash == std::string::npos ? path : path.substr(slash + 1));
            }
            if (arg.wa_Lock) msg->args.push_back(arg);
        }
        if (!msg->args.empty()) send(aw->port, std::move(msg));
        return;
    }
}

void icon_restored()
{
    if (!app_icons.empty()) appicon_activate(app_icons.front());
}

bool appicon_shown() { return !app_icons.empty(); }

uint32_t port_mask()
{
    // Ports with mp_SigBit 3 and 5 give 8 | 32 = 40; records sharing a port set the same bit. A
    // negative mp_SigBit adds nothing.
    uint32_t bits = 0;
    for (auto* aw : app_windows)
        if (aw->port && aw->port->mp_SigBit >= 0) bits |= 1u << aw->port->mp_SigBit;
    for (auto* ai : app_icons)
        if (ai->port && ai->port->mp_SigBit >= 0) bits |= 1u << ai->port->mp_SigBit;
    return bits;
}

} // namespace workbench_detail

AppWindow* AddAppWindowA(ULONG id, ULONG userdata, Window* window, MsgPort* port, const TagItem*)
{
    if (!window || !port) return nullptr;
    auto aw = std::make_unique<AppWindow>(AppWindow{id, userdata, window, port});
    app_windows.push_back(aw.get());
    watch_port(port);
    return aw.release();
}

BOOL RemoveAppWindow(AppWindow* aw)
{
    if (!aw) return 0;
    app_windows.erase(std::remove(app_windows.begin(), app_windows.end(), aw), app_windows.end());
    std::unique_ptr<AppWindow> gone(aw);
    intuition_detail::rewatch();
    return 1;
}

AppIcon* AddAppIconA(ULONG id, ULONG userdata, const char* text, MsgPort* port, BPTR, DiskObject* dob, const TagItem*)
{
    // dob is only required to be there; nothing of it is kept, so the icon does not depend on its
    // lifetime.
    if (!port || !dob) return nullptr;
    auto ai = std::make_unique<AppIcon>(AppIcon{id, userdata, text ? text : "", port});
    app_icons.push_back(ai.get());
    intuition_detail::icon_window_show(ai->label.c_str());
    watch_port(port);
    return ai.release();
}

BOOL RemoveAppIcon(AppIcon* ai)
{
    if (!ai) return 0;
    app_icons.erase(std::remove(app_icons.begin(), app_icons.end(), ai), app_icons.end());
    std::unique_ptr<AppIcon> gone(ai);
    intuition_detail::rewatch();
    return 1;
}

DiskObject* GetDiskObject(const char*) { return std::make_unique<DiskObject>().release(); }
DiskObject* GetDefDiskObject(LONG type)
{
    auto d = std::make_unique<DiskObject>();
    d->do_Type = static_cast<UBYTE>(type);
    return d.release();
}
void FreeDiskObject(DiskObject* dob) { std::unique_ptr<DiskObject> gone(dob); }

// The pointer belongs to the record and ends with RemoveAppIcon.
const char* appicon_label(const AppIcon* ai) { return ai ? ai->label.c_str() : ""; }

void appicon_activate(AppIcon* ai)
{
    if (!ai || !ai->port) return;
    auto msg = std::make_unique<owned_appmsg>();
    msg->am.am_Type = AMTYPE_APPICON;
    msg->am.am_ID = ai->id;
    msg->am.am_UserData = ai->userdata;
    send(ai->port, std::move(msg));
}
