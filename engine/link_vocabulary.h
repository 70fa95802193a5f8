// The vocabulary of the link between the GUI and the engine, written once:
// the command words the GUI sends with the positions of their arguments, the
// reply words the engine sends with the positions of their fields, and the
// engine's own Polish texts with their English forms. Both dispatchers look
// words up here, the line writers and readers name their fields from here,
// and the GUI translates the engine's texts from the same table the engine
// takes them from. The line format itself (TAB-separated, escaped fields) is
// foundation/proto.h's.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// One row of a word table: the word's name in the code and on the line.
template <class Word>
struct word_entry {
    Word id;
    std::string_view word;
};

// Each row at the place of its id, so that an id indexes its row.
template <class Word, size_t n>
constexpr bool in_order(const word_entry<Word> (&table)[n])
{
    for (size_t i = 0; i < n; i++)
        if (size_t(table[i].id) != i)
            return false;
    return true;
}

// The word's id, compared exactly; none for a word not in the table.
template <class Word, size_t n>
constexpr std::optional<Word> word_lookup(const word_entry<Word> (&table)[n], std::string_view word)
{
    for (const word_entry<Word>& e : table)
        if (e.word == word)
            return e.id;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Command words, GUI to engine. Field 0 of a command is its word; the
// arguments follow from position 1.

enum class cmd_word : uint8_t {
    auth, ping, chats, hist, read, send, react, del, edit, put, ptt, fwd, gcreate, gset, export_chat,
    typing, pres, avatar, thumb, view, getfile, play, vplay, vstop, vseek, vpause, pair, logout,
    new_chat, flag, info, callreject, search, contacts, clear, quit,
};

inline constexpr word_entry<cmd_word> cmd_table[] = {
    {cmd_word::auth, "AUTH"}, {cmd_word::ping, "PING"}, {cmd_word::chats, "CHATS"}, {cmd_word::hist, "HIST"},
    {cmd_word::read, "READ"}, {cmd_word::send, "SEND"}, {cmd_word::react, "REACT"}, {cmd_word::del, "DEL"},
    {cmd_word::edit, "EDIT"}, {cmd_word::put, "PUT"}, {cmd_word::ptt, "PTT"}, {cmd_word::fwd, "FWD"},
    {cmd_word::gcreate, "GCREATE"}, {cmd_word::gset, "GSET"}, {cmd_word::export_chat, "EXPORT"},
    {cmd_word::typing, "TYPING"}, {cmd_word::pres, "PRES"}, {cmd_word::avatar, "AVATAR"},
    {cmd_word::thumb, "THUMB"}, {cmd_word::view, "VIEW"}, {cmd_word::getfile, "GETFILE"},
    {cmd_word::play, "PLAY"}, {cmd_word::vplay, "VPLAY"}, {cmd_word::vstop, "VSTOP"},
    {cmd_word::vseek, "VSEEK"}, {cmd_word::vpause, "VPAUSE"}, {cmd_word::pair, "PAIR"},
    {cmd_word::logout, "LOGOUT"}, {cmd_word::new_chat, "NEW"}, {cmd_word::flag, "FLAG"},
    {cmd_word::info, "INFO"}, {cmd_word::callreject, "CALLREJECT"}, {cmd_word::search, "SEARCH"},
    {cmd_word::contacts, "CONTACTS"}, {cmd_word::clear, "CLEAR"}, {cmd_word::quit, "QUIT"},
};
inline constexpr size_t cmd_count = std::size(cmd_table);
static_assert(cmd_count == size_t(cmd_word::quit) + 1 && in_order(cmd_table));

constexpr const char* word_of(cmd_word c)
{
    return cmd_table[size_t(c)].word.data();
}

// The command a word names, compared exactly; none for an unknown word.
constexpr std::optional<cmd_word> cmd_of(std::string_view word)
{
    return word_lookup(cmd_table, word);
}

// The arguments' positions, one set per command word.
struct auth_args { enum : int { proof = 1, charset, client, lang }; };
struct ping_args { enum : int { text = 1 }; };
struct hist_args { enum : int { jid = 1, count, before }; };
struct read_args { enum : int { jid = 1 }; };
struct send_args { enum : int { chat = 1, text, quoted }; };
struct react_args { enum : int { chat = 1, target, reaction }; };
struct del_args { enum : int { chat = 1, target, scope }; };   // scope "me" or "all"
struct edit_args { enum : int { chat = 1, target, text }; };
struct put_args { enum : int { chat = 1, name, caption, quoted, photo }; };
struct ptt_args { enum : int { chat = 1, seconds, waveform }; };
struct fwd_args { enum : int { source = 1, id, target }; };
struct gcreate_args { enum : int { name = 1, members }; };
struct gset_args { enum : int { group = 1, action, argument }; };
struct export_args { enum : int { jid = 1, path, tz }; };
struct typing_args { enum : int { jid = 1, composing }; };
struct pres_args { enum : int { jid = 1 }; };
struct avatar_args { enum : int { jid = 1, size, colour }; };
struct picture_args { enum : int { chat = 1, id, width, height, colour }; };   // THUMB, VIEW
struct getfile_args { enum : int { chat = 1, id }; };
struct play_args { enum : int { chat = 1, id, rate }; };
struct vplay_args { enum : int { chat = 1, id, width, height, quality, rate }; };
struct vseek_args { enum : int { ms = 1 }; };
struct vpause_args { enum : int { paused = 1 }; };
struct pair_args { enum : int { phone = 1 }; };
struct new_args { enum : int { who = 1 }; };
struct flag_args { enum : int { jid = 1, what, value }; };
struct info_args { enum : int { jid = 1 }; };
struct callreject_args { enum : int { call_id = 1, creator }; };
struct search_args { enum : int { text = 1 }; };
struct clear_args { enum : int { jid = 1 }; };

// ---------------------------------------------------------------------------
// Reply words, engine to GUI. Field 0 of a line is its word; the fields
// follow from position 1, and a line with a payload ends with its length.

enum class reply_word : uint8_t {
    hi, ok, time, state, qr, pong, chat, chatsend, msg, hmsg, histend, reload, ack, delmsg,
    delchat, typing, pres, call, img, imgretry, file, pcm, vstat, vpos, vpcm, info, err, open,
    gok, member, infoend, sres, sresend, contact, contactsend, busy,
};

inline constexpr word_entry<reply_word> reply_table[] = {
    {reply_word::hi, "HI"}, {reply_word::ok, "OK"}, {reply_word::time, "TIME"}, {reply_word::state, "STATE"},
    {reply_word::qr, "QR"}, {reply_word::pong, "PONG"}, {reply_word::chat, "CHAT"},
    {reply_word::chatsend, "CHATSEND"}, {reply_word::msg, "MSG"}, {reply_word::hmsg, "HMSG"},
    {reply_word::histend, "HISTEND"}, {reply_word::reload, "RELOAD"}, {reply_word::ack, "ACK"},
    {reply_word::delmsg, "DELMSG"}, {reply_word::delchat, "DELCHAT"}, {reply_word::typing, "TYPING"},
    {reply_word::pres, "PRES"}, {reply_word::call, "CALL"}, {reply_word::img, "IMG"},
    {reply_word::imgretry, "IMGRETRY"}, {reply_word::file, "FILE"}, {reply_word::pcm, "PCM"},
    {reply_word::vstat, "VSTAT"}, {reply_word::vpos, "VPOS"}, {reply_word::vpcm, "VPCM"},
    {reply_word::info, "INFO"}, {reply_word::err, "ERR"}, {reply_word::open, "OPEN"},
    {reply_word::gok, "GOK"}, {reply_word::member, "MEMBER"}, {reply_word::infoend, "INFOEND"},
    {reply_word::sres, "SRES"}, {reply_word::sresend, "SRESEND"}, {reply_word::contact, "CONTACT"},
    {reply_word::contactsend, "CONTACTSEND"}, {reply_word::busy, "BUSY"},
};
inline constexpr size_t reply_count = std::size(reply_table);
static_assert(reply_count == size_t(reply_word::busy) + 1 && in_order(reply_table));

constexpr const char* word_of(reply_word r)
{
    return reply_table[size_t(r)].word.data();
}

// The reply a word names, compared exactly; none for an unknown word.
constexpr std::optional<reply_word> reply_of(std::string_view word)
{
    return word_lookup(reply_table, word);
}

// The fields' positions, one set per reply word; `end` is one past the last.
// Each set names the words whose lines it lays out.
struct hi_fields {
    static constexpr reply_word words[] = {reply_word::hi};
    enum : int { version = 1, challenge, name, end };
};
struct ok_fields {
    static constexpr reply_word words[] = {reply_word::ok};
    enum : int { what = 1, mode, end };
};
struct time_fields {
    static constexpr reply_word words[] = {reply_word::time};
    enum : int { seconds = 1, end };
};
struct state_fields {
    static constexpr reply_word words[] = {reply_word::state};
    enum : int { word = 1, jid, push_name, end };
};
struct qr_fields {
    static constexpr reply_word words[] = {reply_word::qr};
    enum : int { size = 1, rows, end };
};
struct pong_fields {
    static constexpr reply_word words[] = {reply_word::pong};
    enum : int { text = 1, end };
};
struct chat_fields {
    static constexpr reply_word words[] = {reply_word::chat};
    enum : int {
        jid = 1, name, group, time, unread, muted, pinned, archived, from_me, status, sender,
        kind, text, end,
    };
};
struct msg_fields {
    static constexpr reply_word words[] = {reply_word::msg, reply_word::hmsg};
    enum : int {
        chat = 1, id, time, from_me, sender_jid, sender_name, kind, status, text, quoted_id,
        quoted_sender, quoted_text, extra, file_len, width, height, reactions, edited, preview,
        own_reaction, end,
    };
};
// The words of lines without fields.
struct bare_fields {
    static constexpr reply_word words[] = {reply_word::chatsend, reply_word::reload, reply_word::sresend,
                                           reply_word::contactsend};
    enum : int { end = 1 };
};
struct histend_fields {
    static constexpr reply_word words[] = {reply_word::histend};
    enum : int { jid = 1, more, count, end };
};
struct ack_fields {
    static constexpr reply_word words[] = {reply_word::ack};
    enum : int { chat = 1, id, status, end };
};
struct delmsg_fields {
    static constexpr reply_word words[] = {reply_word::delmsg};
    enum : int { chat = 1, id, end };
};
struct delchat_fields {
    static constexpr reply_word words[] = {reply_word::delchat};
    enum : int { jid = 1, end };
};
struct typing_fields {
    static constexpr reply_word words[] = {reply_word::typing};
    enum : int { chat = 1, name, composing, recording, end };
};
struct pres_fields {
    static constexpr reply_word words[] = {reply_word::pres};
    enum : int { jid = 1, online, last_seen, end };
};
// CALL "ring" and CALL "end" share their first field.
struct call_fields { enum : int { what = 1 }; };
struct call_ring_fields {
    static constexpr reply_word words[] = {reply_word::call};
    enum : int { what = call_fields::what, chat, call_id, creator, video, end };
};
struct call_end_fields {
    static constexpr reply_word words[] = {reply_word::call};
    enum : int { what = call_fields::what, call_id, reason, end };
};
// A line with a payload ends with the payload's length.
struct img_fields {
    static constexpr reply_word words[] = {reply_word::img};
    enum : int { kind = 1, key, size, width, height, length, end };
};
struct imgretry_fields {
    static constexpr reply_word words[] = {reply_word::imgretry};
    enum : int { chat = 1, id, end };
};
struct file_fields {
    static constexpr reply_word words[] = {reply_word::file};
    enum : int { chat = 1, id, name, length, end };
};
struct pcm_fields {
    static constexpr reply_word words[] = {reply_word::pcm, reply_word::vpcm};
    enum : int { chat = 1, id, rate, length, end };
};
struct vstat_fields {
    static constexpr reply_word words[] = {reply_word::vstat};
    enum : int { chat = 1, id, text, end };
};
struct vpos_fields {
    static constexpr reply_word words[] = {reply_word::vpos};
    enum : int { chat = 1, id, position, duration, end };
};
struct notice_fields {
    static constexpr reply_word words[] = {reply_word::info, reply_word::err};
    enum : int { place = 1, text, end };
};
struct open_fields {
    static constexpr reply_word words[] = {reply_word::open};
    enum : int { jid = 1, end };
};
struct gok_fields {
    static constexpr reply_word words[] = {reply_word::gok};
    enum : int { group = 1, text, action, end };
};
struct member_fields {
    static constexpr reply_word words[] = {reply_word::member};
    enum : int { group = 1, key, name, admin, end };
};
struct infoend_fields {
    static constexpr reply_word words[] = {reply_word::infoend};
    enum : int { jid = 1, description, members, end };
};
struct sres_fields {
    static constexpr reply_word words[] = {reply_word::sres};
    enum : int { chat = 1, id, time, chat_name, text, from_me, end };
};
struct contact_fields {
    static constexpr reply_word words[] = {reply_word::contact};
    enum : int { jid = 1, name, end };
};
struct busy_fields {
    static constexpr reply_word words[] = {reply_word::busy};
    enum : int { jobs = 1, end };
};

// Every set of positions, so that a word's fields can be looked up. (The
// sets are named as structs: a reader may have functions of the same names.)
template <class... Sets>
struct field_set_list {};
using reply_field_sets =
    field_set_list<hi_fields, ok_fields, time_fields, state_fields, qr_fields, pong_fields, struct chat_fields,
                   struct msg_fields, bare_fields, histend_fields, ack_fields, delmsg_fields, delchat_fields,
                   typing_fields, pres_fields, call_ring_fields, call_end_fields, img_fields,
                   imgretry_fields, file_fields, pcm_fields, vstat_fields, vpos_fields, notice_fields,
                   open_fields, gok_fields, member_fields, infoend_fields, sres_fields, contact_fields,
                   busy_fields>;

// The set lays out the lines of word `w`.
template <class Fields>
constexpr bool lays_out(reply_word w)
{
    for (reply_word x : Fields::words)
        if (x == w)
            return true;
    return false;
}

// A line of word `w` has `n` fields (a payload's length among them) in one
// of the sets that lay it out.
template <class... Sets>
constexpr bool takes_fields(field_set_list<Sets...>, reply_word w, int n)
{
    return ((lays_out<Sets>(w) && Sets::end - 1 == n) || ...);
}
constexpr bool takes_fields(reply_word w, int n)
{
    return takes_fields(reply_field_sets{}, w, n);
}

namespace link_vocabulary_checks {
template <class... Sets>
constexpr bool every_reply_laid_out(field_set_list<Sets...>)
{
    for (const auto& e : reply_table)
        if (!(lays_out<Sets>(e.id) || ...))
            return false;
    return true;
}
static_assert(every_reply_laid_out(reply_field_sets{}));
} // namespace link_vocabulary_checks

// ---------------------------------------------------------------------------
// A dispatcher's table: one handler per word, filled at compile time, and
// which words have theirs, so that a dispatcher can require each of them.

template <class Word>
inline constexpr size_t word_count = 0;
template <>
inline constexpr size_t word_count<cmd_word> = cmd_count;
template <>
inline constexpr size_t word_count<reply_word> = reply_count;

template <class Word, class Handler>
struct word_handlers {
    std::array<Handler, word_count<Word>> fn{};
    std::array<bool, word_count<Word>> given{};

    constexpr void set(Word w, Handler h)
    {
        fn[size_t(w)] = h;
        given[size_t(w)] = true;
    }
    constexpr bool has(Word w) const { return given[size_t(w)]; }
    constexpr bool complete() const
    {
        for (bool g : given)
            if (!g)
                return false;
        return true;
    }
};

// ---------------------------------------------------------------------------
// The engine's texts that the GUI shows translated: each Polish text as the
// engine writes it (UTF-8, before its conversion to the client charset) and
// its English form. A Polish text ending in '*' is the beginning of a longer
// text; the engine writes the rest behind it and the translation keeps that
// rest. The order is the order in which the GUI tries them.

struct engine_text {
    const char* pl;
    const char* en;
};

enum class eng_text : uint8_t {
    edited, no_group_info, chat_word, group_word, voice_fetch_failed, file_fetch_failed,
    cannot_forward, voice_decode_failed, voice_send_failed, file_send_failed, react_failed,
    group_name_missing, number_needs_country, forwarded, photo_preparing, upload_refused,
    status_read_only, group_creating, group_created, pair_qr_only, client_too_old,
    members_missing, voice_sending, file_sending, voice_sent, photo_sent, file_sent,
    file_data_missing, not_forwardable, call_note, group_invitation, video_call_ring,
    voice_call_ring, incoming_call_ring, device_keys, group_create_failed, failed,
    file_save_failed, exported_from, keys,
};

inline constexpr engine_text engine_texts[] = {
    {"(edytowano)", "(edited)"},
    {"Brak informacji o grupie", "No group information"},
    {"Czat", "Chat"},
    {"Grupa", "Group"},
    {"Nie mogę pobrać notatki głosowej", "Can't download the voice message"},
    {"Nie mogę pobrać pliku", "Can't download the file"},
    {"Nie mogę przekazać tej wiadomości", "Can't forward this message"},
    {"Nie mogę zdekodować notatki (Opus)", "Can't decode the voice message (Opus)"},
    {"Nie udało się wysłać notatki głosowej", "Could not send the voice message"},
    {"Nie udało się wysłać pliku", "Could not send the file"},
    {"Nie udało się wysłać reakcji", "Could not send the reaction"},
    {"Podaj nazwę grupy", "Enter a group name"},
    {"Podaj numer z kodem kraju", "Enter the number with the country code"},
    {"Przekazano", "Forwarded"},
    {"Przygotowanie zdjęcia...", "Preparing the photo..."},
    {"Serwer WhatsApp nie dał zgody na wysłanie pliku - spróbuj za chwilę",
     "The WhatsApp server did not allow the upload - try again in a moment"},
    {"To są statusy znajomych - tu nie można pisać (odpowiedz w czacie z tą osobą)",
     "These are your contacts' status updates - you can't write here (reply in the chat with that person)"},
    {"Tworzenie grupy...", "Creating the group..."},
    {"Utworzono grupę", "Group created"},
    {"W tej wersji parowanie tylko kodem QR", "This version pairs with the QR code only"},
    {"Wersja klienta WhatsApp za stara - zaktualizuj Zeltrani", "WhatsApp client version too old - update Zeltrani"},
    {"Wybierz przynajmniej jedną osobę", "Pick at least one person"},
    {"Wysyłanie notatki głosowej...", "Sending the voice message..."},
    {"Wysyłanie pliku...", "Sending the file..."},
    {"Wysłano notatkę głosową", "Voice message sent"},
    {"Wysłano zdjęcie", "Photo sent"},
    {"Wysłano plik", "File sent"},
    {"Brak danych pliku - otwórz go raz i spróbuj ponownie", "No file data - open it once and try again"},
    {"Tej wiadomości nie da się przekazać", "This message can't be forwarded"},
    {"Połączenie", "Call"},
    {"Zaproszenie do grupy", "Group invitation"},
    {"Połączenie wideo - odbierz na telefonie", "Video call - answer on your phone"},
    {"Połączenie głosowe - odbierz na telefonie", "Voice call - answer on your phone"},
    {"Połączenie przychodzące - odbierz na telefonie", "Incoming call - answer on your phone"},
    {"Klucze urzadzenia...", "Device keys..."},
    {"Nie udało się utworzyć grupy (*", "Could not create the group ("},
    {"Nie udało się: *", "Failed: "},
    {"Nie mogę zapisać pliku *", "Can't save the file "},
    {"Wyeksportowano z*", "Exported from"},
    {"Klucze *", "Keys "},
};
inline constexpr size_t engine_text_count = std::size(engine_texts);
static_assert(engine_text_count == size_t(eng_text::keys) + 1);

// The Polish text the engine writes.
constexpr const char* pl_of(eng_text t)
{
    return engine_texts[size_t(t)].pl;
}

// The beginning of a text that the engine continues: the Polish text
// without its closing '*'.
constexpr std::string_view prefix_of(eng_text t)
{
    std::string_view pl = engine_texts[size_t(t)].pl;
    return pl.substr(0, pl.size() - 1);
}

namespace link_vocabulary_checks {
constexpr bool every_prefix_marked()
{
    for (eng_text t : {eng_text::group_create_failed, eng_text::failed, eng_text::file_save_failed,
                       eng_text::exported_from, eng_text::keys})
        if (!std::string_view(pl_of(t)).ends_with('*'))
            return false;
    return true;
}
static_assert(every_prefix_marked());
} // namespace link_vocabulary_checks
