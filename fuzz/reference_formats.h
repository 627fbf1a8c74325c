// SPDX-License-Identifier: Apache-2.0
// Readers of the tools' file formats for the fuzz targets, written from the
// format description (docs/formats.md) and apart from the tools' own
// encoders and decoders, so that a target can decode what a tool wrote and
// compare it with what it was given.
#ifndef REFERENCE_FORMATS_H
#define REFERENCE_FORMATS_H

#include <stddef.h>
#include <stdint.h>

// Left out of the fuzzer's coverage: a reference's own branches say
// nothing of the paths of the code it checks.
#ifndef REFERENCE_NO_COVERAGE
#if defined(__clang__)
#define REFERENCE_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define REFERENCE_NO_COVERAGE
#endif
#endif

namespace reference
{

inline uint32_t le16(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

inline uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// CRC-16/XMODEM bit by bit: polynomial 0x1021, initial value 0, no
// reflection, no final XOR. Without coverage its loops over a 64 KiB bank
// cost little beside the linker's own.
REFERENCE_NO_COVERAGE inline uint16_t crc16(const uint8_t *p, size_t length)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const uint32_t feedback = ((crc >> 15) ^ (p[i] >> bit)) & 1u;
            crc = ((crc << 1) & 0xFFFFu) ^ (0x1021u & (0u - feedback));
        }
    }
    return uint16_t(crc);
}

// One 16-byte header of a linked bank image.
struct BankFields {
    uint32_t count_or_number; // bank 0: the bank count; bank k: k - 1
    uint32_t length;
    uint32_t base;
    uint32_t offset;
    uint32_t data_crc;
    uint32_t header_crc;
};

inline BankFields bank_fields(const uint8_t *p)
{
    return BankFields{le16(p), le16(p + 2), le32(p + 4), le32(p + 8), le16(p + 12), le16(p + 14)};
}

// The 16-byte header of a packed image.
struct PackedFields {
    uint32_t dict_size;
    uint32_t dict_addr;
    uint32_t load_addr;
    uint32_t uncompressed_size;
};

inline PackedFields packed_fields(const uint8_t *p)
{
    return PackedFields{le32(p), le32(p + 4), le32(p + 8), le32(p + 12)};
}

} // namespace reference

#endif
