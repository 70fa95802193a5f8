// MD5 (RFC 1321), used for the build hash the registration carries.
#pragma once
#include <cstdint>

void md5(const void* data, uint64_t len, uint8_t out[16]);
