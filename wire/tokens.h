// The token dictionaries of the binary node format: the service's vocabulary,
// which must match the peer's entry for entry. A string found here is sent as
// one byte (tok1, index 1 to 235) or as the tag byte 236 + n and an index
// (tok2[n]). tok1[0] is never a token.
#pragma once

extern const char* const tok1[236];
extern const char* const tok2[4][256];
