// The GUI's sending commands: each checks its arguments, builds the Message
// protobuf, stores and reports the user's own copy where there is one, and
// hands the protobuf to the encryption fan-out.
#pragma once

// "SEND", "REACT", "DEL", "EDIT", "FWD", "PUT" and "PTT".
void eng_cmd_send(int argc, const char* const* argv);
