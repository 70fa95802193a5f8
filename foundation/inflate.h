// One-shot DEFLATE decompression (raw, or inside the zlib wrapper) into a
// caller-supplied buffer of fixed size. The whole input is given at once;
// back-references reach only into the output of the same call.
#pragma once

// Both return the number of bytes written to `out`, or -1 when the data is
// malformed or ends before its final block. A result equal to `out_cap` means
// the output may have been cut: retry with a larger buffer. The zlib form
// checks the two header bytes but not the Adler-32 trailer.
long inflate_zlib(const void* in, long in_len, void* out, long out_cap);
long inflate_raw(const void* in, long in_len, void* out, long out_cap);
