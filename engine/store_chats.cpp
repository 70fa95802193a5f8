// The chat store's tables. Sections, in order (search for the name):
//   add_line            index files: lines, flush_chats/names/lids,
//                       write_chats_now, read_index, each_line
//   last_stored         a chat's last message, read from its file's end
//   load_chats          reading the tables at start
//   db_init             opening, batch commit, flushing, write faults
//   db_chat             chats: find or make, list, save, delete
//   db_bogus_jid        checks of JIDs and masked names
//   db_name_set         display names and LID/phone pairs
//   nonad               chat keys, groups and domains
//   chat_name           display names of chats and people
#include "engine/reply_writer.h"
#include "engine/store_chats.h"

#include "engine/link.h"
#include "engine/link_vocabulary.h"
#include "engine/state.h"
#include "engine/store_batch.h"
#include "foundation/service.h"
#include "foundation/kv.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "foundation/proto.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "wire/jid.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

struct name_entry {
    std::string key;
    std::string name;
    int priority;
};

struct lid_entry {
    char lid[db_jid_max + 1];
    char pn[db_jid_max + 1];
};

std::vector<db_chat_rec*> chats;
std::unordered_map<std::string_view, db_chat_rec*> chat_by_jid;   // keys are the records' own JIDs
bool chats_changed = false;
bool chats_due = false;        // a chat came or went in the open store batch
bool chats_held = false;       // the GUI's commands hold the index back
std::vector<name_entry> names;
std::unordered_map<std::string, size_t> name_at;   // key -> place in names
bool names_changed = false;
std::vector<lid_entry> lids;
bool lids_changed = false;
bool loading = false;          // the tables are being read from their files

// Failed writes reach the GUI at most once in this many seconds.
constexpr int64_t fault_quiet_seconds = 60;
int64_t last_fault_report = 0;
bool fault_reported = false;

// A names line whose key and name need more than this is left out.
constexpr size_t names_line_max = 600;
// The longest parts a JID record holds.
constexpr size_t jid_user_max = sizeof(jid_rec::user) - 1;
constexpr size_t jid_server_max = sizeof(jid_rec::server) - 1;

bool contains(const char* text, std::string_view part)
{
    return text && std::string_view(text).find(part) != std::string_view::npos;
}

bool starts(const char* text, std::string_view part)
{
    return text && std::string_view(text).substr(0, part.size()) == part;
}

void free_chat(db_chat_rec* c)
{
    if (!c)
        return;
    mem_free(c->name);
    dm_free(c->last);
    mem_free(c);
}

void drop_tables()
{
    for (db_chat_rec* c : chats)
        free_chat(c);
    chats.clear();
    chat_by_jid.clear();
    names.clear();
    name_at.clear();
    lids.clear();
    chats_changed = names_changed = lids_changed = chats_due = chats_held = false;
}

name_entry* find_name(const char* key)
{
    auto it = name_at.find(key);
    return it == name_at.end() ? nullptr : &names[it->second];
}

// Appends one line of escaped fields; false when it cannot be built.
bool add_line(std::string& out, std::initializer_list<const char*> fields, size_t limit = 0)
{
    size_t size = 8;
    for (const char* f : fields)
        size += 2 * std::strlen(f) + 2;
    std::string buf(size, '\0');
    int pos = 0;
    bool first = true;
    for (const char* f : fields) {
        pos = proto_add(buf.data(), pos, int(size), f, first);
        first = false;
        if (pos < 0)
            return false;
    }
    if (limit && size_t(pos) + 1 > limit)
        return false;
    out.append(buf.data(), size_t(pos));
    out += '\n';
    return true;
}

std::string index_path(const char* name)
{
    char path[300];
    kv_path("idx", name, path, sizeof path);
    return path;
}

// Writes a whole index file in one step; the old file stays when this fails.
bool write_index(const char* name, const std::string& text)
{
    return kv_put("idx", name, text.data(), long(text.size())) == 1;
}

bool flush_chats()
{
    std::string text;
    for (const db_chat_rec* c : chats) {
        char g[12], t[24], u[12], m[12], p[12], a[12], tm[24];
        std::snprintf(g, sizeof g, "%d", c->is_group);
        std::snprintf(t, sizeof t, "%ld", long(c->time));
        std::snprintf(u, sizeof u, "%d", c->unread);
        std::snprintf(m, sizeof m, "%d", c->mute);
        std::snprintf(p, sizeof p, "%d", c->pin);
        std::snprintf(a, sizeof a, "%d", c->archive);
        std::snprintf(tm, sizeof tm, "%ld", long(c->timer));
        add_line(text, {c->jid, c->name ? c->name : "", g, t, u, m, p, a, tm});
    }
    if (!write_index("chats", text))
        return false;
    chats_changed = false;
    return true;
}

bool flush_names()
{
    std::string text;
    for (const name_entry& e : names) {
        char p[12];
        std::snprintf(p, sizeof p, "%d", e.priority);
        add_line(text, {e.key.c_str(), e.name.c_str(), p}, names_line_max);
    }
    if (!write_index("names", text))
        return false;
    names_changed = false;
    return true;
}

bool flush_lids()
{
    std::string text;
    for (const lid_entry& e : lids)
        add_line(text, {e.lid, e.pn});
    if (!write_index("lids", text))
        return false;
    lids_changed = false;
    return true;
}

// The chats index written at once, for a chat that came or went: a crash
// must neither lose a chat whose messages are stored nor bring back one
// that was removed.
// Inside a store batch, or while the GUI's commands hold it back, the index
// is written once, when the batch or the commands commit.
void write_chats_now()
{
    if (loading)
        return;
    if (store_batch_open() || chats_held) {
        chats_due = true;
        return;
    }
    if (!flush_chats())
        db_write_failed(index_path("chats").c_str());
}

// Reads a whole index file; empty when it is missing.
std::string read_index(const char* name)
{
    std::string text;
    file_ptr f(kv_fopen_read("idx", name));
    if (!f)
        return text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        text.append(buf, n);
    return text;
}

// Calls fn with every complete line of an index file, split into fields.
template <class F>
void each_line(const char* name, F fn)
{
    std::string text = read_index(name);
    size_t pos = 0;
    for (;;) {
        size_t lf = text.find('\n', pos);
        if (lf == std::string::npos)
            break;
        text[lf] = 0;
        proto_line pl;
        proto_split(&text[pos], &pl);
        fn(pl);
        pos = lf + 1;
    }
}

// The last complete, non-empty line of a chat's message file, read from its
// end so that a long history is not read whole.
dm_rec* last_stored(const char* jid)
{
    file_ptr f(kv_fopen_read("m", jid));
    if (!f || std::fseek(f.get(), 0, SEEK_END) != 0)
        return nullptr;
    long size = std::ftell(f.get());
    long chunk = 4096;
    std::string tail;
    for (;;) {
        long from = size > chunk ? size - chunk : 0;
        tail.assign(size_t(size - from), '\0');
        if (std::fseek(f.get(), from, SEEK_SET) != 0 ||
            std::fread(tail.data(), 1, tail.size(), f.get()) != tail.size())
            return nullptr;
        // Only what ends in a line feed counts; empty lines are skipped.
        size_t end = tail.rfind('\n');
        while (end != std::string::npos && end > 0 && tail[end - 1] == '\n')
            end--;
        if (end == std::string::npos || end == 0) {
            if (from == 0)
                return nullptr;
            chunk *= 2;
            continue;
        }
        size_t start = tail.rfind('\n', end - 1);
        if (start == std::string::npos && from > 0) {
            chunk *= 2;
            continue;
        }
        start = start == std::string::npos ? 0 : start + 1;
        std::string line = tail.substr(start, end - start);
        return dm_parse(line.data());
    }
}

void load_chats()
{
    each_line("chats", [](proto_line& pl) {
        if (pl.count < 8)
            return;
        db_chat_rec* c = db_chat(pl_s(&pl, 0), 1);
        if (!c)
            return;
        mem_free(c->name);
        c->name = *pl_s(&pl, 1) ? mem_strdup(pl_s(&pl, 1)) : nullptr;
        c->is_group = (pl_l(&pl, 2) != 0 || contains(c->jid, "@broadcast")) ? 1 : 0;
        c->time = std::clamp<int64_t>(std::strtoll(pl_s(&pl, 3), nullptr, 10), 0, dm_time_max);
        c->unread = int32_t(pl_l(&pl, 4));
        c->mute = int32_t(pl_l(&pl, 5));
        c->pin = int32_t(pl_l(&pl, 6));
        c->archive = int32_t(pl_l(&pl, 7));
        if (pl.count > 8)
            c->timer = std::strtoll(pl_s(&pl, 8), nullptr, 10);
        dm_free(c->last);
        c->last = last_stored(c->jid);
    });
    chats_changed = false;
}

void load_names()
{
    each_line("names", [](proto_line& pl) {
        if (pl.count >= 3 && *pl_s(&pl, 1))
            db_name_set(pl_s(&pl, 0), pl_s(&pl, 1), int(pl_l(&pl, 2)));
    });
    names_changed = false;
}

void load_lids()
{
    each_line("lids", [](proto_line& pl) {
        if (pl.count >= 2 && *pl_s(&pl, 0) && *pl_s(&pl, 1))
            db_lid_set(pl_s(&pl, 0), pl_s(&pl, 1));
    });
    lids_changed = false;
}

} // namespace

void db_init(const char* dir)
{
    drop_tables();
    kv_setdir(dir);
    if (!db_dir_ok())
        zt_log("czaty: brak folderu danych %s", kv_dir());
    loading = true;
    load_chats();
    load_names();
    load_lids();
    loading = false;
    fault_reported = false;
}

int db_chats_commit()
{
    chats_held = false;
    if (!chats_due)
        return 1;
    chats_due = false;
    if (chats_changed && !flush_chats()) {
        db_write_failed(index_path("chats").c_str());
        return 0;
    }
    return 1;
}

void db_chats_hold()
{
    chats_held = true;
}

void db_close()
{
    db_flush();
    drop_tables();
}

void db_flush()
{
    if (chats_changed && !flush_chats())
        db_write_failed(index_path("chats").c_str());
    if (names_changed && !flush_names())
        db_write_failed(index_path("names").c_str());
    if (lids_changed && !flush_lids())
        db_write_failed(index_path("lids").c_str());
}

int db_dir_ok()
{
    return dir_exists(kv_dir()) ? 1 : 0;
}

void db_write_failed(const char* path)
{
    int64_t now = clock_now();
    if (fault_reported && now - last_fault_report < fault_quiet_seconds && now >= last_fault_report)
        return;
    fault_reported = true;
    last_fault_report = now;
    zt_log("czaty: nie moge zapisac %s", path ? path : "");
    db_report_dir();
}

void db_report_dir()
{
    char text[300];
    if (db_dir_ok())
        std::snprintf(text, sizeof text, "Nie mogę zapisać danych w %s", kv_dir());
    else
        std::snprintf(text, sizeof text, "Brak folderu danych %s", kv_dir());
    reply(reply_word::err, "state", tc(text));
}

db_chat_rec* db_chat(const char* jid, int create)
{
    if (!jid)
        return nullptr;
    if (auto it = chat_by_jid.find(jid); it != chat_by_jid.end())
        return it->second;
    if (!create || db_bogus_jid(jid) || std::strlen(jid) > db_jid_max)
        return nullptr;
    auto* c = static_cast<db_chat_rec*>(mem_alloc(sizeof(db_chat_rec)));
    if (!c)
        return nullptr;
    std::snprintf(c->jid, sizeof c->jid, "%s", jid);
    std::string group = std::string("@") + svc_group_server;
    c->is_group = (contains(jid, group) || contains(jid, "@broadcast")) ? 1 : 0;
    chats.push_back(c);
    chat_by_jid[c->jid] = c;
    chats_changed = true;
    write_chats_now();
    return c;
}

int db_nchats()
{
    return int(chats.size());
}

db_chat_rec* db_chat_at(int i)
{
    return (i >= 0 && i < int(chats.size())) ? chats[size_t(i)] : nullptr;
}

void db_chat_save()
{
    chats_changed = true;
}

void db_chat_delete(const char* jid)
{
    for (size_t i = 0; i < chats.size(); i++) {
        if (std::strcmp(chats[i]->jid, jid ? jid : "") != 0)
            continue;
        db_msg_release(chats[i]->jid);
        kv_del("m", chats[i]->jid);
        chat_by_jid.erase(chats[i]->jid);
        free_chat(chats[i]);
        chats.erase(chats.begin() + long(i));
        chats_changed = true;
        write_chats_now();
        return;
    }
}

int db_bogus_jid(const char* jid)
{
    return (!jid || !*jid || jid[0] == '@' || starts(jid, "0@")) ? 1 : 0;
}

int db_masked(const char* text)
{
    if (!text)
        return 0;
    static constexpr const char* marks[] = {
        "\xE2\x88\x99", // U+2219 bullet operator
        "\xE2\x80\xA2", // U+2022 bullet
        "\xE2\x80\xA7", // U+2027 hyphenation point
        "\xC2\xB7",     // U+00B7 middle dot
        "\xE2\x80\xA6", // U+2026 ellipsis
        "**",
    };
    for (const char* m : marks)
        if (std::strstr(text, m))
            return 1;
    return 0;
}

void db_name_set(const char* key, const char* name, int priority)
{
    if (!key || !name || !*name)
        return;
    name_entry* e = find_name(key);
    if (!e) {
        names.push_back({key, name, priority});
        name_at[key] = names.size() - 1;
        names_changed = true;
        return;
    }
    bool old_masked = db_masked(e->name.c_str());
    if (db_masked(name)) {
        // A masked name never hides a full one.
        if (!old_masked)
            return;
    } else if (old_masked && priority < e->priority) {
        // A full name always replaces a masked one, and keeps its rank.
        priority = e->priority;
    }
    if (priority < e->priority || e->name == name)
        return;
    e->name = name;
    e->priority = priority;
    names_changed = true;
}

const char* db_name(const char* key)
{
    if (!key)
        return nullptr;
    name_entry* e = find_name(key);
    return e ? e->name.c_str() : nullptr;
}

void db_names(const std::function<void(const char*, const char*, int)>& fn)
{
    for (const name_entry& e : names)
        fn(e.key.c_str(), e.name.c_str(), e.priority);
}

void db_lid_set(const char* lid, const char* phone)
{
    if (!lid || !phone || !*lid || !*phone)
        return;
    if (std::strlen(lid) > db_jid_max || std::strlen(phone) > db_jid_max)
        return;
    // A person has one current LID.
    bool new_is_lid = contains(lid, "@lid");
    for (size_t i = lids.size(); i-- > 0;) {
        const lid_entry& e = lids[i];
        if (std::strcmp(e.pn, phone) == 0 && std::strcmp(e.lid, lid) != 0 && new_is_lid &&
            contains(e.lid, "@lid")) {
            lids.erase(lids.begin() + long(i));
            lids_changed = true;
        }
    }
    for (lid_entry& e : lids) {
        if (std::strcmp(e.lid, lid) != 0)
            continue;
        if (std::strcmp(e.pn, phone) != 0) {
            std::snprintf(e.pn, sizeof e.pn, "%s", phone);
            lids_changed = true;
        }
        return;
    }
    lid_entry e{};
    std::snprintf(e.lid, sizeof e.lid, "%s", lid);
    std::snprintf(e.pn, sizeof e.pn, "%s", phone);
    lids.push_back(e);
    lids_changed = true;
}

const char* db_pn_for(const char* lid)
{
    if (!lid)
        return nullptr;
    for (const lid_entry& e : lids)
        if (std::strcmp(e.lid, lid) == 0)
            return e.pn;
    return nullptr;
}

const char* db_lid_for(const char* phone)
{
    if (!phone)
        return nullptr;
    for (size_t i = lids.size(); i-- > 0;)
        if (std::strcmp(lids[i].pn, phone) == 0)
            return lids[i].lid;
    return nullptr;
}

int nonad(const char* jid, char* out, size_t size)
{
    if (!out || size == 0)
        return 0;
    out[0] = 0;
    if (!jid)
        return 0;
    // A user or server part too long for a JID record would be cut into
    // another JID: such a JID is refused.
    std::string_view v(jid);
    size_t at = v.find('@');
    if (at != std::string_view::npos) {
        std::string_view server = v.substr(at + 1);
        std::string_view user = v.substr(0, at);
        user = user.substr(0, user.find(':'));
        if (server == svc_user_server || server == "lid")
            user = user.substr(0, user.find('.'));
        if (user.size() > jid_user_max || server.size() > jid_server_max)
            return 0;
    }
    if (jid_user(jid, out, size) >= int(size)) {
        out[0] = 0;
        return 0;
    }
    return 1;
}

int is_group(const char* jid)
{
    return contains(jid, std::string("@") + svc_group_server) ? 1 : 0;
}

int jid_on(const char* jid, const char* domain)
{
    if (!jid || !domain)
        return 0;
    const char* at = std::strchr(jid, '@');
    return (at && std::strcmp(at + 1, domain) == 0) ? 1 : 0;
}

int chat_key(const char* jid, char* out, size_t size)
{
    if (!nonad(jid, out, size))
        return 0;
    if (jid_on(out, "lid"))
        if (const char* pn = db_pn_for(out)) {
            if (std::strlen(pn) >= size) {
                out[0] = 0;
                return 0;
            }
            std::snprintf(out, size, "%s", pn);
        }
    return 1;
}

std::string chat_key_of(const char* jid)
{
    char k[80];
    if (!jid || !chat_key(jid, k, sizeof k))
        return "";
    return k;
}

std::string chat_name(const char* jid)
{
    if (!jid)
        jid = "";
    if (std::strcmp(jid, "status@broadcast") == 0)
        return "Statusy znajomych";
    const db_chat_rec* c = db_chat(jid, 0);
    const char* indexed = db_name(jid);
    bool good_index = indexed && !db_masked(indexed);
    bool person = jid_on(jid, svc_user_server);
    std::string number = "+";
    number.append(jid_user_part(jid), 0, 63);
    if (c && c->name) {
        if (!db_masked(c->name))
            return c->name;
        if (good_index)
            return indexed;
        if (person)
            return number;
        return c->name;
    }
    if (good_index)
        return indexed;
    if (person)
        return number;
    if (jid_on(jid, svc_group_server))
        return pl_of(eng_text::group_word);
    return std::string(jid).substr(0, 60);
}

std::string person_name(const char* jid)
{
    char key[db_jid_max + 1];
    chat_key(jid, key, sizeof key);
    if ((own_pn[0] && std::strcmp(key, own_pn) == 0) || (own_lid[0] && std::strcmp(key, own_lid) == 0))
        return "";
    const char* indexed = db_name(key);
    if (indexed && !db_masked(indexed))
        return indexed;
    return chat_name(key);
}
