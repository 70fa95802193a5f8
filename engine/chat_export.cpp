#include "engine/chat_export.h"

#include "engine/chars.h"
#include "engine/dispatch.h"
#include "engine/link.h"
#include "engine/link_vocabulary.h"
#include "engine/reply_writer.h"
#include "engine/state.h"
#include "engine/store_chats.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/service.h"
#include "platform/clock.h"
#include "platform/files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int export_all = 1000000;
// The largest time-zone offset taken, in seconds either way.
constexpr int64_t tz_max = 86400;

struct media_tag {
    const char* kind;
    const char* tag;
};

constexpr media_tag tags[] = {
    {"image", "<Zdjęcie>"},  {"video", "<Wideo>"},        {"sticker", "<Naklejka>"},
    {"ptt", "<Wiadomość głosowa>"}, {"audio", "<Dźwięk>"}, {"doc", "<Plik>"},
    {"location", "<Lokalizacja>"}, {"contact", "<Kontakt>"}, {"poll", "<Ankieta>"},
    {"deleted", "<Wiadomość usunięta>"},
};

const char* tag_of(const char* kind)
{
    for (const media_tag& t : tags)
        if (std::strcmp(t.kind, kind) == 0)
            return t.tag;
    return nullptr;
}

// "dd.mm.yyyy hh:mm" of Unix seconds, proleptic Gregorian calendar.
std::string date_of(int64_t t)
{
    int64_t days = day_number(t);
    int64_t secs = t - days * 86400;
    const civil_date c = civil_from_days(days);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%02ld.%02ld.%04ld %02ld:%02ld", long(c.day), long(c.month), long(c.year),
                  long(secs / 3600), long(secs / 60 % 60));
    return buf;
}

// Writes an engine text in the client charset; false when it fails.
bool put_text(std::FILE* f, const std::string& text)
{
    char* conv = to_client(text.c_str());
    if (!conv)
        return false;
    size_t n = std::strlen(conv);
    bool ok = std::fwrite(conv, 1, n, f) == n;
    mem_free(conv);
    return ok;
}

// One exported line of a message (with its line feed).
std::string message_line(const dm_rec* r, int64_t tz, bool group, const std::string& title)
{
    const char* kind = dm(r, dm_kind);
    std::string line = date_of(dm_i(r, dm_time) + tz);
    if (std::strcmp(kind, "system") == 0)
        return line.append(" - ").append(dm(r, dm_text)).append("\n");
    std::string sender;
    if (dm_i(r, dm_own))
        sender = *own_push_name() ? own_push_name() : "Ja";
    else if (group)
        sender = *dm(r, dm_name) ? dm(r, dm_name) : dm(r, dm_from);
    else
        sender = title;
    line.append(" - ").append(sender).append(": ");
    if (*dm(r, dm_qtext))
        line.append("[> ").append(dm(r, dm_qtext)).append("] ");
    const char* tag = tag_of(kind);
    if (tag) {
        line += tag;
        if (*dm(r, dm_extra) && std::strcmp(kind, "location") != 0)
            line.append(" ").append(dm(r, dm_extra));
    }
    if (*dm(r, dm_text) && std::strcmp(kind, "deleted") != 0) {
        if (tag)
            line += ' ';
        line += dm(r, dm_text);
    }
    if (dm_i(r, dm_edited))
        line += std::string(" ") + pl_of(eng_text::edited);
    return line + "\n";
}

// Whether the resolved path lies in the data folder.
bool in_data_folder(const std::string& target)
{
    std::string data = file_resolved(kv_dir());
    if (data.empty())
        return false;
    return target == data || target.starts_with(data + "/");
}

// A new file beside `path` (a host path) that the export is written to
// before it takes the path's place; `name` receives its name.
file_ptr temp_beside(const std::string& path, std::string& name)
{
    for (int i = 0; i < 100; i++) {
        name = path + "+tmp" + (i ? std::to_string(i) : "");
        if (file_ptr f = file_create_new(name))
            return f;
    }
    return nullptr;
}

} // namespace

void cmd_export(int argc, const char* const* argv)
{
    const char* jid = cmd_arg(argc, argv, export_args::jid);
    const char* path = cmd_arg(argc, argv, export_args::path);
    int64_t tz = std::strtoll(cmd_arg(argc, argv, export_args::tz), nullptr, 10);
    tz = std::clamp<int64_t>(tz, -tz_max, tz_max);
    const char* indexed = db_name(jid);
    std::string title = indexed ? indexed : jid;
    bool group = jid_on(jid, svc_group_server);

    // The path is shown back in the reply texts, which are engine texts.
    char* shown = from_client(path);
    std::string where = shown ? shown : "";
    mem_free(shown);
    char failed[400];
    const std::string_view save_failed = prefix_of(eng_text::file_save_failed);
    std::snprintf(failed, sizeof failed, "%.*s%s", int(save_failed.size()), save_failed.data(), where.c_str());
    // The store's own files are never an export's target: writing there
    // would destroy the history, the keys or the chats index.
    std::string target = file_resolved(path);
    if (target.empty()) {
        reply(reply_word::err, "export", tc(failed));
        return;
    }
    if (in_data_folder(target)) {
        zt_log("eksport: %s jest w folderze danych", where.c_str());
        reply(reply_word::err, "export", tc(failed));
        return;
    }
    // Only a plain file is replaced; a folder, device or pipe stays.
    if (file_exists(target) && !file_is_plain(target)) {
        reply(reply_word::err, "export", tc(failed));
        return;
    }
    // The export takes the target's place only once it is whole, so a
    // failure leaves an old file as it was.
    std::string temp;
    file_ptr f = temp_beside(target, temp);
    if (!f) {
        reply(reply_word::err, "export", tc(failed));
        return;
    }
    dm_rec** list;
    int more;
    int n = db_hist(jid, export_all, 0, &list, &more);
    const char* what = pl_of(group ? eng_text::group_word : eng_text::chat_word);
    bool ok = put_text(f.get(), std::string(what) + ": " + title + "\n") &&
              put_text(f.get(), std::string(prefix_of(eng_text::exported_from)) + " Zeltrani\n\n");
    int written = 0;
    for (int i = 0; i < n && ok; i++) {
        if (std::strcmp(dm(list[i], dm_kind), "hidden") == 0)
            continue;
        ok = put_text(f.get(), message_line(list[i], tz, group, title));
        written++;
    }
    db_hist_free(list, n);
    // A file that did not reach the disk whole is reported as not written.
    ok = std::fflush(f.get()) == 0 && ok;
    ok = std::fclose(f.release()) == 0 && ok;
    if (!ok || !file_replace(temp, target)) {
        file_delete(temp);
        reply(reply_word::err, "export", tc(failed));
        return;
    }
    char done[400];
    std::snprintf(done, sizeof done, "Zapisano %d wiadomości: %s", written, where.c_str());
    reply(reply_word::info, "export", tc(done));
}
