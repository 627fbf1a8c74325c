// SPDX-License-Identifier: Apache-2.0
#ifndef ZX_CHECKSUM_H
#define ZX_CHECKSUM_H

/* CRC-16 and the keyed header scrambler, in plain C-style C++ with no
 * dependency, so that emberwrap's framework and the Qt-free programs run the
 * same routines. Neither keeps state between calls; both may run on several
 * threads at once. */

#include <stddef.h>
#include <stdint.h>

/* CRC-16/XMODEM (poly 0x1021, init 0, no reflection, no final XOR) of length
 * bytes at data, four bits at a time from a 16-entry table; 0 when empty. */
uint16_t zx_crc16(const uint8_t *data, size_t length);

/* The same CRC in steps: crc is what the bytes before gave (0 for none), the
 * result that of those bytes followed by length bytes at data. The CRC of a
 * range cut anywhere, fed piece by piece, is zx_crc16's of the whole. */
uint16_t zx_crc16_update(uint16_t crc, const uint8_t *data, size_t length);

/* The CRCs of count independent ranges at once: crcs[i] becomes
 * zx_crc16(data[i], lengths[i]) for each i below count. The ranges' steps
 * run interleaved, so several banks cost little more than the longest. */
void zx_crc16_many(const uint8_t *const *data, const size_t *lengths, uint16_t *crcs, size_t count);

/* The ways the CRC can run: the nibble steps on one byte stream at a time,
 * or in SIMD lanes with the frame's table held in a register. */
enum ZxCrcPath {
    ZX_CRC_PATH_AUTO = 0, /* the fastest the processor has */
    ZX_CRC_PATH_SCALAR,
    ZX_CRC_PATH_SSSE3,
    ZX_CRC_PATH_AVX2,
};

/* Makes later calls run on path (AUTO: the fastest this processor has), for
 * the tests and benchmarks that compare them. Returns 0, or -1 when this
 * build or processor lacks that path, which leaves the choice as it was.
 * Call it before any other thread computes a CRC. */
int zx_crc16_set_path(enum ZxCrcPath path);

/* The path calls take now: "scalar", "ssse3" or "avx2". */
const char *zx_crc16_path_name(void);

/* XORs length bytes at data in place with the keystream of a 16-bit shift
 * register seeded with key ^ (address >> 2). Applying it twice restores the
 * bytes. */
void zx_scramble(uint16_t key, uint8_t *data, size_t length, uint32_t address);

/* The range cut into 32-byte runs, each scrambled like zx_scramble at its own
 * address (address, address + 32, ...). Address before length, as in the
 * framework's block form (fixed: its callers pass them in that order). */
void zx_scramble_blocks(uint16_t key, uint8_t *data, uint32_t address, size_t length);

#endif
