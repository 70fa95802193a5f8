// The fixed state the Signal and sender-key targets start every input from:
// the receiving device's record, its session with the sending device, and
// the sender key it holds for the sending device in a group. Made once by
// make_seeds (the keys are random) and kept as a file beside the seeds,
// since the seeds are only meaningful against that state.
#pragma once
#include <cstdint>
#include <string>

namespace fuzz {

inline constexpr const char* sig_sender = "4811111:2@s.whatsapp.net";     // the sending device
inline constexpr const char* sig_receiver = "4822222:5@s.whatsapp.net";   // the device decrypting
inline constexpr const char* sig_group = "120363012345678901@g.us";

struct signal_state {
    std::string device;        // the receiver's dev_rec
    std::string session;       // its session file for the sender
    std::string sender_key;    // its sender-key file for (group, sender)
};

// The state file: each part as a 4-byte little-endian length and its bytes.
std::string pack_state(const signal_state& s);
// False when the file is missing or damaged.
bool load_state(const std::string& host_path, signal_state* s);

} // namespace fuzz
