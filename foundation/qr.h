// QR code matrices for the pairing code: byte mode, error correction level L,
// the smallest version that holds the text.
#pragma once

// The QR code of `text` (its bytes as they are) as a pool string of `size`
// rows of `size` characters, "1" dark and "0" light, rows separated by ".".
// `size` receives the modules per side. NULL when the text does not fit
// version 40 (size is then not written) or memory runs out; the caller frees
// the result with mem_free.
char* qr_matrix(const char* text, int* size);
