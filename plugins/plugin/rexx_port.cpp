// The ARexx port: opening and closing it, reading each message, and the
// plug-in commands VERSION, PORT, PANEL and HTTPGET.
#include "plugins/plugin/rexx_port.h"

#include "foundation/log.h"
#include "foundation/mem.h"
#include "net/fetcher.h"
#include "platform/exec/ports.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "plugins/plugin/gui_hooks.h"
#include "plugins/plugin/plugin.h"
#include "plugins/plugin/rexx_host.h"
#include "plugins/plugin/rexx_text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* version_text = "1.33";

MsgPort* rport = nullptr;
char rport_name[24] = "";
// Pending HTTPGET requests, newest first.
struct hget_req {
    hget_req* next;
    RexxMsg* msg;     // NULL once the answer is no longer wanted
    char file[256];
    char address[200];
};
hget_req* hgets = nullptr;
// Scratch buffers shared by all calls of prepare, so a result lasts until the next call and must
// be copied before that.
char t1[entity_buffer], t2[entity_buffer];
int nlog = 0;

bool same_word(const char* a, const char* b)
{
    for (; *a && *b; a++, b++)
        if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

void unlink_req(hget_req* r)
{
    // p points at the link that leads to an entry, so the head and a later entry are removed the
    // same way. The entry is unlinked but not freed.
    for (hget_req** p = &hgets; *p; p = &(*p)->next)
        if (*p == r) {
            *p = r->next;
            return;
        }
}

// Unquotes, decodes and converts a PANEL text into t2.
const char* prepare(char* rest)
{
    char* cursor = rest;
    entities(unquote(&cursor), t1);
    plug_text_conv(t1, t2, sizeof t2);
    return t2;
}

// Sets a text field through a pool copy (kept as it was when that fails).
void set_field(char* field, size_t size, const char* text)
{
    char* copy = mem_strdup(text);
    if (!copy) return;
    std::strncpy(field, copy, size - 1);
    field[size - 1] = 0;
    mem_free(copy);
}

// Runs one PANEL line and returns the code for plug_handle_msg to send. Errors return 10 before
// plug_changed is reached, so it is called only after a subcommand was carried out.
int panel(char* rest)
{
    const char* name = word(&rest);
    const char* sub = word(&rest);
    int index = -1;
    for (int i = 0; i < nplugs && index < 0; i++)
        if (same_word(plugs[i].name, name)) index = i;
    if (index < 0) return 10;
    plug_rec& r = plugs[index];
    if (same_word(sub, "CLEAR")) {
        plug_clear(&r);
        r.panel_title[0] = 0;
    } else if (same_word(sub, "TITLE")) {
        set_field(r.panel_title, sizeof r.panel_title, prepare(rest));
    } else if (same_word(sub, "STATUS")) {
        set_field(r.status, sizeof r.status, prepare(rest));
    } else if (same_word(sub, "BADGE")) {
        r.badge = std::atoi(rest);
    } else if (same_word(sub, "DONE")) {
        r.deadline = 0;
    } else if (same_word(sub, "HEAD") || same_word(sub, "TEXT") || same_word(sub, "ITEM") || same_word(sub, "SEP")) {
        if (r.nitems >= plug_max_items) return 10;
        const bool sep = same_word(sub, "SEP");
        // The kind is the first letter in upper case, 'H', 'T' or 'I', with '-' for a separator;
        // "item" and "ITEM" both store 'I'.
        const uint8_t kind = sep ? '-' : static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(sub[0])));
        char* arg = nullptr;
        if (kind == 'I') {
            // An item's argument comes before its text: ITEM 12 "Read more" gives the argument 12
            // and the text Read more.
            arg = mem_strdup(word(&rest));
            if (!arg) return 10;
        }
        char empty[1] = "";
        char* text = mem_strdup(prepare(sep ? empty : rest));
        if (!text) {
            mem_free(arg);
            return 10;
        }
        r.items[r.nitems++] = {kind, text, arg};
    } else {
        return 10;
    }
    plug_changed(index);
    return 0;
}

// Returns 10 on failure, leaving msg for the caller to answer, or -1 once the fetch has been
// started and hget_done owes the answer.
int httpget(char* rest, RexxMsg* msg)
{
    hget_args a;
    if (!hget_parse(rest, &a) || !hget_target_ok(a.file)) return 10;
    hget_req* r = static_cast<hget_req*>(mem_alloc(sizeof(hget_req)));
    if (!r) return 10;
    r->msg = msg;
    std::snprintf(r->file, sizeof r->file, "%s", a.file);
    const std::string address = std::string(a.host) + a.path;
    std::snprintf(r->address, sizeof r->address, "%s", address.c_str());
    r->next = hgets;
    // The request is listed before the fetch starts because hget_done unlinks it and
    // plug_port_close looks for it here.
    hgets = r;
    if (!ah_get(a.host, a.path, hget_done, r)) {
        unlink_req(r);
        mem_free(r);
        return 10;
    }
    return -1;   // answered when the fetch completes
}

// Writes fetched data to the file, replacing what is there; false when it
// cannot be written.
bool write_target(const char* file, const char* data, int64_t len)
{
    // Checked again because the drawer or its links can change between the request and the end of
    // the fetch.
    if (!hget_target_ok(file)) return false;
    const std::string path = host_path(file);
    if (file_is_plain(path)) file_delete(path);
    file_ptr f = file_create_new(path);
    if (!f) return false;
    return std::fwrite(data, 1, size_t(len), f.get()) == size_t(len);
}

} // namespace

bool hget_parse(char* rest, hget_args* out)
{
    while (*rest == ' ') rest++;
    char* blank = std::strchr(rest, ' ');
    if (!blank) return false;
    *blank = 0;
    char* addr = rest;
    char* file = blank + 1;
    while (*file == ' ') file++;
    if (*file == '"') {
        file++;
        if (char* q = std::strchr(file, '"')) *q = 0;
    }
    if (!*file) return false;
    if (!std::strncmp(addr, "https://", 8)) addr += 8;
    else if (!std::strncmp(addr, "http://", 7)) addr += 7;
    else return false;   // only web addresses are fetched
    const char* slash = std::strchr(addr, '/');
    const size_t host_len = slash ? size_t(slash - addr) : std::strlen(addr);
    if (host_len < 1 || host_len > 99) return false;
    std::memcpy(out->host, addr, host_len);
    out->host[host_len] = 0;
    std::snprintf(out->path, sizeof out->path, "%s", slash ? slash : "/");
    std::snprintf(out->file, sizeof out->file, "%s", file);
    return true;
}

bool hget_target_ok(const char* file)
{
    dir_create("T:");
    const std::string temp = file_resolved("T:");
    const std::string target = file_resolved(host_path(file));
    if (temp.empty() || target.empty()) return false;
    // The slash test keeps out neighbours with a similar name: with T: at /tmp/t, /tmp/t/a passes,
    // /tmp/tx/a fails on the slash and /tmp/t/ fails on the size.
    return target.size() > temp.size() + 1 && target.compare(0, temp.size(), temp) == 0 && target[temp.size()] == '/';
}

int plug_port_open()
{
    if (rport) return 1;
    rport = CreateMsgPort();
    if (!rport) return 0;
    nlog = 0;   // the first commands of every opening are logged
    Forbid();
    std::snprintf(rport_name, sizeof rport_name, "ZELTRANI");
    // Tries the plain name, then .1 and so on, stopping at the first that nobody serves. The name
    // with .9 is not probed; whether it can be bound shows in rexx_host_serve.
    for (int n = 1; n <= 9 && rexx_host_name_taken(rport_name); n++)
        std::snprintf(rport_name, sizeof rport_name, "ZELTRANI.%d", n);
    rport->mp_Node.ln_Name = rport_name;
    rport->mp_Node.ln_Pri = 0;
    // The port stays open even when it could not be served, since local messages can still reach
    // it.
    const bool served = rexx_host_serve(rport, rport_name);
    Permit();
    zt_log("ARexx: port %s%s", rport_name, served ? "" : " (nieosiagalny dla skryptow)");
    return 1;
}

void plug_port_close()
{
    // Scripts waiting for a fetch are answered now. The requests are not freed, because the
    // fetcher was given their pointers; a NULL msg tells hget_done to write no file and send no
    // answer.
    for (hget_req* r = hgets; r; r = r->next)
        if (r->msg) {
            plug_reply(r->msg, 20, nullptr);
            r->msg = nullptr;
        }
    if (!rport) return;
    Forbid();
    // Stopping comes before the loop below, since it moves commands already read onto the port's
    // queue, where the loop answers them with 20.
    rexx_host_stop(rport);
    while (Message* m = GetMsg(rport))
        if (m->mn_Node.ln_Type != NT_REPLYMSG) plug_reply(reinterpret_cast<RexxMsg*>(m), 20, nullptr);
    Permit();
    DeleteMsgPort(rport);
    rport = nullptr;
    rport_name[0] = 0;
}

uint32_t plug_sigmask() { return rport && rport->mp_SigBit >= 0 ? 1u << rport->mp_SigBit : 0; }

const char* plug_port_name() { return rport ? rport_name : ""; }

// msg must not be used after this call, because ReplyMsg frees messages made by the host.
void plug_reply(RexxMsg* msg, int rc, const char* result)
{
    if (!msg) return;
    msg->rm_Result1 = rc;
    msg->rm_Result2 = 0;
    // The string is copied, so a caller may pass a local buffer as hget_done does; the host frees
    // the copy after sending the answer.
    if (rc == 0 && result && (msg->rm_Action & RXFF_RESULT))
        msg->rm_Result2 = reinterpret_cast<intptr_t>(CreateArgstring(result, static_cast<ULONG>(std::strlen(result))));
    ReplyMsg(&msg->rm_Node);
}

void plug_handle_msg(RexxMsg* msg)
{
    if (msg->rm_Node.mn_Node.ln_Type == NT_REPLYMSG) return;
    char line[1024];
    // word writes NULs into the text, so it works on a copy, cut to 1023 bytes. cmd and rest point
    // into this local array and end with the call.
    std::snprintf(line, sizeof line, "%s", msg->rm_Args[0] ? msg->rm_Args[0] : "");
    // Trailing blanks have to go, or unquote would not find the closing quote at the end.
    for (size_t n = std::strlen(line); n && std::strchr("\n\r ", line[n - 1]); n--) line[n - 1] = 0;
    if (nlog < 300) {
        nlog++;
        zt_log("ARexx <- %.100s", line);
    }
    char* rest = line;
    const char* cmd = word(&rest);
    if (same_word(cmd, "VERSION")) {
        plug_reply(msg, 0, version_text);
    } else if (same_word(cmd, "PORT")) {
        plug_reply(msg, 0, rport_name);
    } else if (same_word(cmd, "PANEL")) {
        plug_reply(msg, panel(rest), nullptr);
    } else if (same_word(cmd, "HTTPGET")) {
        if (const int rc = httpget(rest, msg); rc >= 0) plug_reply(msg, rc, nullptr);
    } else {
        // Without the GUI's handler no other word is known.
        int rc = rexx_ui_hook ? 0 : 10;
        const char* result = rexx_ui_hook ? rexx_ui_hook(cmd, rest, &rc, msg) : nullptr;
        // With rexx_deferred no answer is sent here, so msg stays unanswered until plug_reply is
        // called for it later.
        if (result != rexx_deferred) plug_reply(msg, rc, result);
    }
}

void plug_handle()
{
    if (!rport) return;
    while (Message* m = GetMsg(rport)) plug_handle_msg(reinterpret_cast<RexxMsg*>(m));
}

void hget_done(void* request, int status, char* data, int64_t len)
{
    auto* r = static_cast<hget_req*>(request);
    unlink_req(r);
    if (r->msg) {
        // An error page is written like any other body: a 404 lands in the file, and the script
        // gets return code 0 with the result "404" if it asked for one.
        if (status > 0 && data) {
            int64_t n = 0;
            if (char* utf8 = to_utf8(data, len, &n)) {
                mem_free(data);
                data = utf8;
                len = n;
            }
            // A failed write is reported as status 0, which turns into return code 10 below.
            if (!write_target(r->file, data, len)) status = 0;
        }
        zt_log("ARexx HTTPGET %s -> %s: HTTP %d, %ld B", r->address, r->file, status, static_cast<long>(len));
        if (status >= 1) {
            char code[16];
            std::snprintf(code, sizeof code, "%d", status);
            plug_reply(r->msg, 0, code);
        } else {
            plug_reply(r->msg, 10, nullptr);
        }
    }
    mem_free(data);
    mem_free(r);
}
