// Files of messages: fetching, saving and opening them, voice notes and
// players, the browser, attaching and sending files, the clipboard's
// pictures and the recorder's notes.
// Sections:
//   sending a file through the engine link; small helpers
//   safe names and free paths for saved files
//   a fetched file arrives; downloading
//   players, the browser and the file requester
//   attaching and sending files, clipboard pictures
//   a finished voice recording
#include "gui/media/files.h"

#include "engine/link.h"
#include "foundation/encode.h"
#include "foundation/log.h"
#include "foundation/mem.h"
#include "gui/app/loop.h"
#include "gui/dialogs/dialogs.h"
#include "gui/draw/canvas.h"
#include "gui/input/editor.h"
#include "gui/lines/line_hooks.h"
#include "gui/model/model.h"
#include "gui/prefs/prefs.h"
#include "gui/status/status.h"
#include "gui/text/texts.h"
#include "gui/text/times.h"
#include "gui/input/composer.h"
#include "gui/window/pairing.h"
#include "gui/window/window.h"
#include "media/audio/voice.h"
#include "media/sound/recorder.h"
#include "media/sound/sound.h"
#include "platform/asl/asl.h"
#include "platform/clipboard/clip.h"
#include "platform/clock.h"
#include "platform/dos/locks.h"
#include "platform/file_links.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/programs/programs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Moves files between the user's disk and the engine, and starts the programs that open them.
// Fetching has two halves: download and play_external note the file's fate in pending_ext or
// pending_save and send GETFILE, then file_answer writes the arriving data accordingly and clears
// both. There is room for one such wish, so a newer request replaces an older one. Files to send
// and encoded recordings are held whole in memory and leave through media_send_bin. Results are
// reported through hooks that may be unset, hence the tests before the calls.
char pending_ext[200] = "";
char pending_save[300] = "";
int64_t play_start_ms = 0;
int64_t play_total_ms = 0;
// The drawer of the last confirmed choice, where the next file requester opens.
char asl_dir[256] = "";

namespace {

// Where the browser is looked for when the BROWSER setting names none.
constexpr const char* browsers[] = {
    "Sparlin:Sparlin",          "SYS:Utilities/Sparlin/Sparlin", "SYS:Utilities/Sparlin",
    "Work:Sparlin/Sparlin",     "Work:Internet/Sparlin/Sparlin", "Work:Utilities/Sparlin/Sparlin",
    "PROGDIR:/Sparlin/Sparlin", "RAM:Sparlin/Sparlin",           "C:OpenURL",
};

} // namespace

// ---- sending a file through the engine link; small helpers ----

int send_bin_link(const void* data, long length, std::initializer_list<const char*> args)
{
    return link_sendv(args, data, length);
}

namespace {

// 64 MiB, or 67108864 bytes. send_path compares the size with it before it allocates a buffer.
constexpr long max_send = 64L * 1024 * 1024;

bool link_ready()
{
    return link_up() != 0;
}

void send(std::initializer_list<const char*> args)
{
    if (hook_send)
        hook_send(args);
}

bool alnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "T:ZT-" with the message id's first 12 characters and the name's extension,
// every character but letters and digits written as '_'.
std::string temp_name(const char* id, const char* name)
{
    // An id of "A.B:C" gives "T:ZT-A_B_C"; ids shorter than 12 characters are used whole. The same
    // message gets the same name again, so opening it twice replaces the temporary file instead of
    // piling up copies.
    std::string out = "T:ZT-";
    for (size_t i = 0; i < 12 && id[i]; i++)
        out += alnum(static_cast<unsigned char>(id[i])) ? id[i] : '_';
    const char* dot = std::strrchr(name, '.');
    // The length counts the dot, so endings of up to four characters are kept: ".opus" passes,
    // while a longer one is left off.
    if (dot && std::strlen(dot) <= 5) {
        out += '.';
        for (const char* p = dot + 1; *p; p++)
            out += alnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return out;
}

void redraw_all()
{
    if (hook_draw_all)
        hook_draw_all();
}

void empty_composer()
{
    ed_set(&editor.ed_msg, "");
    editor.ed_msg.scroll = 0;
    editor.ed_msg.sel_on = 0;
    editor.ed_msg.max = 2047;
    // Without this the next message would still be sent as a reply to the old one.
    composer.reply_to = nullptr;
}

void write_file(const char* name, const void* data, size_t n)
{
    // A file that cannot be opened is passed over silently; the diagnostic copies written this way
    // must not stop a recording from being sent.
    if (file_ptr f = file_open_write(name))
        std::fwrite(data, 1, n, f.get());
}

// Logs how closely the decoded note follows the recording.
void self_test(const int16_t* rec, int64_t n, const uint8_t* ogg, int64_t len)
{
    int8_t* dec = nullptr;
    int64_t d = voice_decode(ogg, len, 16000, &dec);
    // Only the stretch present in both is compared. With fewer than two common samples the three
    // results stay 0.
    int64_t m = std::min(n, d);
    long agree = 0, rate_rec = 0, rate_dec = 0;
    if (m > 1) {
        long cr = 0, cd = 0;
        double sxy = 0, sxx = 0, syy = 0;
        for (int64_t i = 1; i < m; i++) {
            // The recording has 16-bit samples and the decoder gives 8-bit ones; dividing by 256
            // brings both to the same scale.
            double x = rec[i] / 256.0, y = dec[i];
            // A change of sign between neighbours is a zero crossing, which is why the loop starts
            // at 1.
            if ((rec[i] < 0) != (rec[i - 1] < 0))
                cr++;
            if ((dec[i] < 0) != (dec[i - 1] < 0))
                cd++;
            sxy += x * y;
            sxx += x * x;
            syy += y * y;
        }
        // Crossings per second at 16000 samples a second. A 440 Hz tone crosses zero twice per
        // wave and gives about 880.
        rate_rec = long(cr * 16000 / m);
        rate_dec = long(cd * 16000 / m);
        // The normalised correlation in percent: 100 means the same waveform whatever its
        // loudness, values near 0 mean no likeness. If either side is silent the division would be
        // by zero, so agree stays 0.
        if (sxx > 0 && syy > 0)
            agree = long(100 * sxy / std::sqrt(sxx * syy));
    }
    zt_log("koder samotest: zdekodowano %ld z %ld probek, zgodnosc %ld%%, przejscia/s nagranie %ld, po "
           "kodowaniu %ld (szum ~8000)",
           long(d), long(n), agree, rate_rec, rate_dec);
    mem_free(dec);
}

} // namespace

// Both send_path and rec_finish send through this pointer, so assigning another function here
// reroutes files and voice notes alike.
int (*media_send_bin)(const void*, long, std::initializer_list<const char*>) = send_bin_link;

// ---- safe names and free paths for saved files ----

int64_t day_ms()
{
    return clock_ms();
}

std::string safe_file_name(const char* name)
{
    constexpr size_t most = 100;
    // An ending longer than this is no file type but part of the name.
    constexpr size_t longest_ext = 16;
    const char* part = name ? name : "";
    // Keeps what follows the last separator of any of the three kinds: "Work:docs/a.txt" and
    // "..\a.txt" both give "a.txt". A name that ends in a separator leaves nothing and becomes
    // "file" at the end.
    for (const char* p = part; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':')
            part = p + 1;
    std::string out;
    for (const char* p = part; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Control characters go; bytes from 128 up stay, as they belong to UTF-8 characters.
        if (c < 32 || c == 127)
            continue;
        out += char(c);
    }
    // Leading dots would hide the file on some systems, and a leading dash could be read as an
    // option by a program: "..-a.txt" becomes "a.txt".
    size_t lead = out.find_first_not_of(".- ");
    out = lead == std::string::npos ? std::string() : out.substr(lead);
    while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    if (out.size() > most) {
        // Too long: the stem is cut, the file type kept.
        const size_t dot = out.rfind('.');
        // The ending, dot included, may take up to 16 bytes, and a dot in first place starts none.
        // A 140-byte name ending in ".pdf" keeps 96 bytes of stem plus those 4, which makes 100.
        std::string ext = dot != std::string::npos && dot > 0 && out.size() - dot <= longest_ext ? out.substr(dot) : "";
        out.resize(most - ext.size());
        // Cut in the middle of a UTF-8 sequence: drop the partial character.
        size_t i = out.size();
        // Steps back over continuation bytes, so that out[i - 1] is the byte that starts the last
        // character, if there is one.
        while (i > 0 && (static_cast<unsigned char>(out[i - 1]) & 0xC0) == 0x80)
            i--;
        if (i > 0 && (static_cast<unsigned char>(out[i - 1]) & 0xC0) == 0xC0) {
            const unsigned char first = static_cast<unsigned char>(out[i - 1]);
            // The first byte tells the length of the sequence. If the stem ends in E2 82, three
            // bytes are needed and two are there, so both are dropped.
            const size_t need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
            if (out.size() - (i - 1) < need)
                out.resize(i - 1);
        }
        // The cut may have laid bare a space or dot inside the name, so the end is trimmed a
        // second time before the file type goes back on.
        while (!out.empty() && (out.back() == ' ' || out.back() == '.'))
            out.pop_back();
        out += ext;
        // Nothing of the stem was left, and the bare ending would make a name that starts with a
        // dot.
        if (out == ext)
            out = "file" + ext;
    }
    return out.empty() ? std::string("file") : out;
}

std::string free_path(const char* drawer, const std::string& name)
{
    char path[320];
    std::snprintf(path, sizeof path, "%s", drawer);
    // AddPart fails when the joined path does not fit. The empty result is what file_answer
    // reports as a file it can't save.
    if (!AddPart(path, name.c_str(), sizeof path))
        return {};
    if (!file_exists(path) && !dir_exists(path))
        return path;
    size_t dot = name.rfind('.');
    // A name whose only dot comes first, such as ".profile", counts as all stem, so its number
    // goes at the end.
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    // A taken "a.txt" is followed by "a-2.txt", "a-3.txt" and so on up to "a-999.txt"; after that
    // the search gives up with an empty path.
    for (int n = 2; n < 1000; n++) {
        // AddPart extends path in place, so each try has to start again from the bare drawer.
        std::snprintf(path, sizeof path, "%s", drawer);
        std::string alt = stem + "-" + std::to_string(n) + ext;
        if (!AddPart(path, alt.c_str(), sizeof path))
            return {};
        if (!file_exists(path) && !dir_exists(path))
            return path;
    }
    return {};
}

// ---- a fetched file arrives; downloading ----

void file_answer(const char*, const char* id, const char* name, const unsigned char* data, long length)
{
    std::string path;
    bool own_choice = false;
    // Tells a path chosen through a pending request from one made up here for the downloads
    // drawer. pending_ext is tested first and wins if both are set.
    if (pending_ext[0]) {
        path = temp_name(id, name);
        own_choice = true;
    } else if (pending_save[0]) {
        path = pending_save;
        own_choice = true;
    } else {
        if (!dir_exists(pr.downloads))
            dir_create(pr.downloads);
        path = free_path(pr.downloads, safe_file_name(name));
    }
    if (path.size() > 319)
        path.resize(319);
    // Its value is already in path, so it is cleared before the early returns and cannot catch the
    // next file. pending_ext is still needed for the launch below and is therefore cleared at each
    // way out.
    pending_save[0] = 0;
    if (!data || length < 1) {
        if (hook_set_status)
            hook_set_status("%s", S("Za mało pamięci na plik", "Not enough memory for file"));
        pending_ext[0] = 0;
        return;
    }
    // The user's own choice may replace a plain file (the requester asked),
    // never through a link put there since; a received file never replaces
    // one.
    file_ptr f = path.empty() ? nullptr : own_choice ? file_open_replace(path) : file_create_new(path);
    if (!f) {
        if (hook_set_status)
            hook_set_status("%s %s", S("Nie mogę zapisać", "Can't save"), path.c_str());
        pending_ext[0] = 0;
        return;
    }
    bool ok = std::fwrite(data, 1, size_t(length), f.get()) == size_t(length);
    // Closed before the launch, so buffered data has been written out when the other program opens
    // the file.
    f.reset();
    if (!ok) {
        if (hook_set_status)
            hook_set_status("%s %s", S("Nie mogę zapisać", "Can't save"), path.c_str());
        pending_ext[0] = 0;
        return;
    }
    if (pending_ext[0]) {
        // The program runs on the host: it gets the file by its host path.
        if (launch(pending_ext, host_path(path).c_str())) {
            if (hook_set_status)
                hook_set_status("%s %s", S("Otwieram w", "Opening in"), FilePart(pending_ext));
        } else if (hook_set_status) {
            hook_set_status("%s %s", S("Nie mogę uruchomić", "Can't start"), pending_ext);
        }
    } else if (hook_set_status) {
        hook_set_status("%s %s", S("Zapisano:", "Saved:"), path.c_str());
    }
    pending_ext[0] = 0;
}

void download(msg_rec* m, int32_t save)
{
    if (!conv.cur || !m || !link_ready())
        return;
    pending_save[0] = 0;
    if (save) {
        char path[300];
        // Asked before the request is sent. Without `save` both wishes stay empty, and file_answer
        // picks a free name in the downloads drawer.
        if (!ask_file(S("Zapisz plik", "Save file"), m->extra ? m->extra : "", 1, path, sizeof path)) {
            redraw_all();
            return;
        }
        std::snprintf(pending_save, sizeof pending_save, "%s", path);
        redraw_all();
    }
    // file_answer looks at pending_ext first, so a program left there would take the file that is
    // meant for saving.
    pending_ext[0] = 0;
    send({"GETFILE", conv.cur->jid, m->id, nullptr});
    if (hook_set_status)
        hook_set_status("%s", S("Pobieranie...", "Downloading..."));
}

// ---- players, the browser and the file requester ----

void play_external(msg_rec* m, const char* chat, const char* program)
{
    if (!chat || !m || !link_ready())
        return;
    std::snprintf(pending_ext, sizeof pending_ext, "%s", program);
    pending_save[0] = 0;
    send({"GETFILE", chat, m->id, nullptr});
    if (hook_set_status)
        hook_set_status("%s", S("Pobieranie...", "Downloading..."));
}

void play_voice(msg_rec* m)
{
    if (!m)
        return;
    // A second click on the message being played stops it instead of loading it again.
    if (m == activity.playing_msg && snd_busy()) {
        snd_stop();
        activity.playing_msg = nullptr;
        return;
    }
    if (pr.extaudio[0] && conv.cur) {
        play_external(m, conv.cur->jid, pr.extaudio);
        return;
    }
    if (!conv.cur)
        return;
    snd_stop();
    // Set when the sound is requested, not when it arrives, so the message shows as active while
    // loading. An ERR line with the place "play" takes the mark back.
    activity.playing_msg = m;
    if (hook_set_status)
        hook_set_status("%s", S("Wczytywanie nagrania...", "Loading voice message..."));
    if (hook_draw_messages_only)
        hook_draw_messages_only();
    send({"PLAY", conv.cur->jid, m->id, "16000", nullptr});
}

int32_t launch(const char* program, const char* argument)
{
    // Returns 1 when the program was started and 0 otherwise. A null argument is still passed on,
    // as an empty string.
    if (!program || !program[0])
        return 0;
    // The program and its argument go as an argument vector: nothing in a
    // file name or address can change what runs.
    if (!run_program({program, argument ? argument : ""}))
        return 0;
    zt_log("link: %s %s", program, argument ? argument : "");
    return 1;
}

const char* os4_player()
{
    // Only AmigaOS 4 (exec.library 50 and later) has such players; this
    // system is not one.
    return nullptr;
}

void open_url(const char* url)
{
    if (!url)
        return;
    std::string address = std::strncmp(url, "www.", 4) == 0 ? std::string("https://") : std::string();
    // The limit is tested before each step, so an escaped quote at the very end can bring the
    // length to 398 at most.
    for (const char* p = url; *p && address.size() < 396; p++) {
        if (*p == '"')
            address += "%22";
        else
            address += *p;
    }
    // Only web addresses are handed on: another scheme could make the
    // desktop open a file or run a program.
    bool web = address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
    // A browser in a folder that someone else can write could be theirs:
    // such a candidate is passed over.
    auto usable = [](const char* b) {
        if (!is_file(b))
            return false;
        if (program_trusted(host_path(b)))
            return true;
        zt_log("link: pomijam %s (folder dostepny dla innych)", b);
        return false;
    };
    const char* browser = nullptr;
    // The user's setting comes first. If it is empty or not usable, the list is tried in its
    // order.
    if (pr.browser[0] && usable(pr.browser))
        browser = pr.browser;
    // `browser` is tested before usable(), so once one is found the rest are neither looked up nor
    // logged.
    for (const char* b : browsers)
        if (!browser && usable(b))
            browser = b;
    bool opened = false;
    if (web) {
        // If the browser found here does not start, the host's opener is not tried; the address
        // goes on to browser_offer.
        if (browser)
            opened = launch(abs_path(browser), address.c_str()) != 0;
        else
            opened = open_url_host(address);
    }
    if (opened) {
        if (hook_set_status)
            hook_set_status("%s %s", S("Otwieram:", "Opening:"), address.c_str());
        if (conv.cur && hook_draw_messages_only)
            hook_draw_messages_only();
        return;
    }
    if (!web) {
        if (hook_set_status)
            hook_set_status("%s %s", S("Nie mogę otworzyć:", "Can't open:"), address.c_str());
        return;
    }
    browser_offer(address.c_str());
}

int32_t ask_file(const char* title, const char* name, int32_t save, char* out, int32_t size)
{
    // Emptied first, so a cancelled or failed request leaves the caller an empty string.
    if (out && size > 0)
        out[0] = 0;
    // The window is put to sleep while the requester is open, so it takes no input meanwhile.
    // TAG_DONE ends the list.
    TagItem tags[] = {
        {ASLFR_Window, reinterpret_cast<uintptr_t>(canvas.win)},
        {ASLFR_SleepWindow, 1},
        {ASLFR_TitleText, reinterpret_cast<uintptr_t>(title)},
        {ASLFR_InitialDrawer, reinterpret_cast<uintptr_t>(asl_dir)},
        {ASLFR_DoSaveMode, uintptr_t(save ? 1 : 0)},
        {ASLFR_InitialFile, reinterpret_cast<uintptr_t>(name ? name : "")},
        {TAG_DONE, 0},
    };
    FileRequester* fr = static_cast<FileRequester*>(AllocAslRequest(ASL_FileRequest, tags));
    if (!fr)
        return 0;
    int32_t ok = 0;
    // A confirmed requester with an empty file name counts as cancelled, and asl_dir then keeps
    // its old drawer.
    if (AslRequest(fr, nullptr) && fr->fr_File && fr->fr_File[0]) {
        std::snprintf(asl_dir, sizeof asl_dir, "%s", fr->fr_Drawer ? fr->fr_Drawer : "");
        char path[300];
        std::snprintf(path, sizeof path, "%s", asl_dir);
        // AddPart puts in the separator where one is needed: "Work:Docs" and "a.txt" give
        // "Work:Docs/a.txt", "RAM:" and "a.txt" give "RAM:a.txt".
        if (AddPart(path, fr->fr_File, sizeof path) && out && size > 0) {
            std::snprintf(out, size_t(size), "%s", path);
            ok = 1;
        }
    }
    // Freed only here, because the file and drawer strings read above belong to the requester.
    FreeAslRequest(fr);
    return ok;
}

// ---- attaching and sending files, clipboard pictures ----

int32_t is_file(const char* path)
{
    return path && path[0] && file_is_plain(path) ? 1 : 0;
}

const char* abs_path(const char* path)
{
    // The result lives in this one buffer until the next call overwrites it, so a caller that
    // needs it longer must copy it. When the lock fails, the caller's own pointer comes back
    // instead.
    static char full[300];
    BPTR lock = Lock(path, SHARED_LOCK);
    if (!lock)
        return path;
    if (!NameFromLock(lock, full, sizeof full))
        std::snprintf(full, sizeof full, "%s", path);
    UnLock(lock);
    return full;
}

void attach_file(int32_t photo)
{
    if (!conv.cur || !link_ready())
        return;
    char path[300];
    if (!ask_file(S("Wyślij plik", "Send file"), "", 0, path, sizeof path)) {
        redraw_all();
        return;
    }
    // Tested again because the requester may stay open for long, and the chat or the link can be
    // gone by then.
    if (conv.cur && link_ready())
        send_path(path, photo);
}

void send_path(const char* path, int photo)
{
    auto cant_read = [] {
        if (hook_set_status)
            hook_set_status("%s", S("Nie mogę odczytać pliku", "Can't read file"));
    };
    if (!conv.cur || !path || !file_is_plain(path)) {
        cant_read();
        redraw_all();
        return;
    }
    file_ptr f = file_open_read(path);
    long size = -1;
    // The size comes from seeking to the end. A failed seek leaves -1, as does a failed ftell, and
    // the test below refuses both along with an empty file.
    if (f && std::fseek(f.get(), 0, SEEK_END) == 0) {
        size = std::ftell(f.get());
        std::rewind(f.get());
    }
    if (!f || size < 1 || size > max_send) {
        cant_read();
        redraw_all();
        return;
    }
    std::vector<unsigned char> buf;
    // A large file may not fit into memory; the exception is caught here so that the user gets a
    // message and the GUI runs on.
    try {
        buf.resize(size_t(size));
    } catch (const std::bad_alloc&) {
        if (hook_set_status)
            hook_set_status("%s", S("Za mało pamięci na ten plik", "Not enough memory for this file"));
        redraw_all();
        return;
    }
    if (std::fread(buf.data(), 1, buf.size(), f.get()) != buf.size()) {
        cant_read();
    } else {
        const char* name = FilePart(path);
        // Whatever stands in the composer travels with the file, together with the id of the
        // message replied to, if there is one.
        media_send_bin(buf.data(), long(buf.size()),
                       {"PUT", conv.cur->jid, name, editor.ed_msg.buf, composer.reply_to ? composer.reply_to->id : "",
                        photo ? "photo" : "", nullptr});
        if (hook_set_status)
            hook_set_status("%s %s", S("Wysyłanie:", "Sending:"), name);
        // Comes after the send, whose arguments point into the editor's buffer. After a failed
        // read the text stays for another try.
        empty_composer();
    }
    f.reset();
    if (hook_geometry)
        hook_geometry();
    redraw_all();
}

unsigned char* clip_image(long* length)
{
    if (length)
        *length = 0;
    std::vector<uint8_t> clip = clip_detail::read_unit(0);
    // An IFF picture starts with "FORM", a four-byte length and the type "ILBM", so fewer than 12
    // bytes cannot be one.
    if (clip.size() < 12 || std::memcmp(clip.data(), "FORM", 4) != 0 ||
        std::memcmp(clip.data() + 8, "ILBM", 4) != 0)
        return nullptr;
    // The length counts what follows the first 8 bytes, so the whole picture takes l + 8. The
    // upper limit keeps that total at 16777215, one below 16 MiB. A clip shorter than its header
    // claims is refused, and bytes beyond the stated length are left out.
    uint32_t l = be32(clip.data() + 4);
    if (l < 5 || l > 16777207 || clip.size() < size_t(l) + 8)
        return nullptr;
    // The caller owns the copy, as the clip itself is gone when this function returns.
    auto* data = static_cast<unsigned char*>(mem_alloc(size_t(l) + 8));
    if (!data)
        return nullptr;
    std::memcpy(data, clip.data(), size_t(l) + 8);
    if (length)
        *length = long(l) + 8;
    return data;
}

// ---- a finished voice recording ----

void rec_finish(int send_it)
{
    if (activity.rec_on != 1)
        return;
    // Cleared before anything else, so a second call while this one is still at work returns at
    // once.
    activity.rec_on = 0;
    if (!send_it) {
        rec_cancel();
        if (hook_set_status)
            hook_set_status("%s", S("Nagrywanie anulowane", "Recording cancelled"));
        draw_composer_only();
        if (hook_draw_messages_only)
            hook_draw_messages_only();
        return;
    }
    int16_t* pcm = nullptr;
    // The samples are ours from here on. The exits through drop release them, and so does the path
    // that sends the note.
    int64_t n = rec_stop(&pcm);
    draw_composer_only();
    auto drop = [&](const char* pl, const char* en) {
        rec_free(pcm);
        if (hook_set_status)
            hook_set_status("%s", S(pl, en));
        if (hook_draw_messages_only)
            hook_draw_messages_only();
    };
    // 8000 samples are half a second at 16000 a second.
    if (n < 8000)
        return drop("Za krótkie nagranie", "Recording too short");
    if (!conv.cur || !link_ready())
        return drop("Brak połączenia", "Not connected");
    int64_t t0 = amiga_now();
    status_bar.enc_last = -10;
    if (hook_set_status)
        hook_set_status("%s", S("Kodowanie notatki...", "Encoding voice message..."));
    if (hook_draw_messages_only)
        hook_draw_messages_only();
    uint8_t* ogg = nullptr;
    uint8_t wave[64] = {};
    // Installed just for the time of the encoding and taken out right after, so later use of the
    // codec does not drive this progress display.
    voice_tick = enc_tick;
    int64_t len = voice_encode(pcm, n, 16000, 0, &ogg, wave);
    voice_tick = nullptr;
    zt_log("mikrofon: %ld probek -> %ld B OGG/Opus w %ld s", long(n), long(len), long(amiga_now() - t0));
    // Raw 16-bit samples, hence two bytes for each. Written before the result is checked, so the
    // recording is there to examine even when the encoding failed.
    write_file("PROGDIR:Zeltrani-Data/log/mic.raw", pcm, size_t(n) * 2);
    if (len <= 0) {
        mem_free(ogg);
        return drop("Nie udało się zakodować nagrania", "Could not encode the recording");
    }
    write_file("PROGDIR:Zeltrani-Data/log/mic.ogg", ogg, size_t(len));
    // Needs both the samples and the encoded note, so pcm is released only afterwards.
    self_test(pcm, n, ogg, len);
    rec_free(pcm);
    char secs[24], hex[129];
    // Rounded up to whole seconds: 8000 samples give 1, 16000 give 1 and 16001 give 2.
    std::snprintf(secs, sizeof secs, "%ld", long((n + 15999) / 16000));
    // 64 bytes make 128 digits and a closing zero, which fills hex exactly.
    hex_enc(wave, 64, hex);
    media_send_bin(ogg, long(len), {"PTT", conv.cur->jid, secs, hex, nullptr});
    mem_free(ogg);
    redraw_all();
}
