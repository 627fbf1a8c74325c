// SPDX-License-Identifier: Apache-2.0
#ifndef FORMAT_PACKED_H
#define FORMAT_PACKED_H

/* The packed image squeezer writes, read back by loupe: a 16-byte header of
 * four little-endian 32-bit fields, then one raw LZ4 block (no frame, no size,
 * no checksum) that fills the rest of the file. docs/formats.md describes the
 * format for a loader. */

#include <stdint.h>

/* fixed: loaders read the header at these offsets */
#define PACKED_HEADER_SIZE 16
#define PACKED_DICT_SIZE 0 /* full dictionary length; 0 without one */
#define PACKED_DICT_ADDR 4 /* 0 when the dictionary did not open */
#define PACKED_LOAD_ADDR 8
#define PACKED_UNCOMPRESSED_SIZE 12

/* A block's matches reach at most this far back, so only the dictionary's
 * last 64 KiB matter. */
#define PACKED_DICT_WINDOW 65536u

/* Largest input one LZ4 block takes (LZ4_MAX_INPUT_SIZE). */
#define PACKED_MAX_UNCOMPRESSED 0x7E000000u

/* The 16-byte header in front of the block. */
struct PackHeader {
    uint32_t dict_size; /* full dictionary length; 0 without one */
    uint32_t dict_addr; /* 0 when the dictionary file did not open */
    uint32_t load_addr;
    uint32_t uncompressed_size;
};

/* The header as stored, little-endian, into out[PACKED_HEADER_SIZE]. */
void packed_encode_header(const struct PackHeader *header, uint8_t out[PACKED_HEADER_SIZE]);
/* The header stored at p[PACKED_HEADER_SIZE]. */
struct PackHeader packed_decode_header(const uint8_t *p);

#endif
