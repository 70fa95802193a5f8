// CRC-32 as zip archives carry it (ISO 3309 / ITU-T V.42): reflected
// polynomial 0xEDB88320, start value 0xFFFFFFFF, result inverted.
#pragma once
#include <cstddef>
#include <cstdint>

uint32_t crc32_buf(const void* data, size_t length);
