// The file requester through zenity, or the program's own; the font
// requester.
#include "platform/asl/asl.h"
#include "platform/asl/font_requester.h"
#include "platform/amiga/charset.h"
#include "platform/exec/memory.h"
#include "platform/paths.h"
#include "platform/programs/run_capture.h"


#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

asl_fallback fallback = nullptr;
std::string dialog_program = "zenity";

// What the handle of a file requester points to. The address of `fr` is given out and later cast
// back to the whole record, so `fr` has to stay the first member. The two buffers hold the texts
// that fr_File and fr_Drawer point at.
struct owned_request {
    FileRequester fr;   // first
    asl_question defaults;
    std::string file, drawer;
    std::vector<char> file_buf, drawer_buf;
};

// Lays the tags over what q already holds: an absent tag or a null text leaves its field alone.
// AslRequest relies on this to put its own tags on top of those given to AllocAslRequest.
void read_tags(asl_question& q, const TagItem* tags)
{
    if (const auto* t = reinterpret_cast<const char*>(GetTagData(ASLFR_TitleText, 0, tags))) q.title = t;
    if (const auto* d = reinterpret_cast<const char*>(GetTagData(ASLFR_InitialDrawer, 0, tags))) q.drawer = d;
    if (const auto* f = reinterpret_cast<const char*>(GetTagData(ASLFR_InitialFile, 0, tags))) q.file = f;
    if (auto* w = reinterpret_cast<Window*>(GetTagData(ASLFR_Window, 0, tags))) q.window = w;
    // The fallback 2 stands for "tag absent", so an explicit 0 can still switch off a mode that
    // was set at allocation.
    if (tags && GetTagData(ASLFR_DoSaveMode, 2, tags) != 2) q.save = GetTagData(ASLFR_DoSaveMode, 0, tags) != 0;
    if (tags && GetTagData(ASLFR_DrawersOnly, 2, tags) != 2) q.drawers_only = GetTagData(ASLFR_DrawersOnly, 0, tags) != 0;
}

// Runs zenity and reads the chosen path from its output: 1 chosen,
// 0 cancelled, -1 it could not run.
int run_dialog(const asl_question& q, std::string& path)
{
    std::string start = q.drawer.empty() ? "" : host_path(q.drawer);
    // Keeps drawer and file apart: "/tmp" and "a.txt" have to give "/tmp/a.txt".
    if (!start.empty() && start.back() != '/') start += '/';
    start += q.file;
    std::vector<std::string> argv{dialog_program, "--file-selection", "--title=" + charset_to_utf8(q.title)};
    if (q.save) argv.push_back("--save"), argv.push_back("--confirm-overwrite");
    if (q.drawers_only) argv.push_back("--directory");
    if (!start.empty()) argv.push_back("--filename=" + start);
    std::string out;
    const int status = run_capture(argv, out);
    if (status < 0) return -1;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // A newline still inside the output means it is not one single path, so it counts as
    // cancelled, as a failing exit status does.
    if (status != 0 || out.empty() || out.find('\n') != std::string::npos) return 0;
    path = out;
    return 1;
}

} // namespace

APTR AllocAslRequest(ULONG type, const TagItem* tags)
{
    if (type == ASL_FontRequest) return asl_detail::font_request_alloc(tags);
    if (type != ASL_FileRequest) return nullptr;
    auto r = std::make_unique<owned_request>();
    read_tags(r->defaults, tags);
    return &r.release()->fr;
}

void FreeAslRequest(APTR req)
{
    // The font requester has to be asked first: it knows its own handles, and whatever it does not
    // claim is taken for an owned_request.
    if (!req) return;
    if (asl_detail::font_request_is(req)) return asl_detail::font_request_free(req);
    std::unique_ptr<owned_request> gone(static_cast<owned_request*>(req));
}

BOOL AslRequest(APTR handle, const TagItem* tags)
{
    if (!handle) return 0;
    if (asl_detail::font_request_is(handle)) return asl_detail::font_request_ask(handle, tags);
    auto* r = static_cast<owned_request*>(handle);
    FileRequester* req = &r->fr;
    // Works on a copy, so the tags of this call do not change the defaults for the next one.
    asl_question q = r->defaults;
    read_tags(q, tags);
    std::string path;
    int got = -1;
    if (program_available(dialog_program)) got = run_dialog(q, path);
    // Only -1 (no dialog program, or it did not run) leads to the fallback; after a cancel the
    // user is not asked a second time.
    if (got < 0 && fallback) got = fallback(q, path) ? 1 : 0;
    if (got != 1 || path.empty()) return 0;
    // The drawer and the file part of the chosen path; a chosen drawer is
    // the drawer itself, with no file.
    const size_t slash = path.find_last_of('/');
    if (q.drawers_only) {
        r->drawer = path;
        r->file.clear();
    } else {
        // "/tmp/x.txt" splits into "/tmp" and "x.txt", "/x.txt" into "/" and "x.txt".
        r->drawer = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
        r->file = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    // The pointers in `fr` stay good until the next successful AslRequest on this handle or until
    // it is freed; a cancelled one leaves the earlier answer in place.
    r->file_buf.assign(r->file.begin(), r->file.end());
    r->file_buf.push_back(0);
    r->drawer_buf.assign(r->drawer.begin(), r->drawer.end());
    r->drawer_buf.push_back(0);
    req->fr_File = r->file_buf.data();
    req->fr_Drawer = r->drawer_buf.data();
    // The next requester starts where this one ended.
    r->defaults.drawer = r->drawer;
    return 1;
}

void asl_set_fallback(asl_fallback fn) { fallback = fn; }
asl_fallback asl_get_fallback() { return fallback; }
void asl_set_dialog_program(const std::string& program) { dialog_program = program.empty() ? "zenity" : program; }
