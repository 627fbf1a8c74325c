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
 * bytes at data, four bits at a time from a 16-entry table; 0 when empty.
 *
 * The table lives in the routine's own frame, filled on each call: nothing
 * global, nothing to set up, nothing allocated, two look-ups per byte. One
 * byte stream waits on its look-ups byte after byte, so a long range is cut
 * into chunks whose steps run side by side (6 interleaved streams, or the
 * byte lanes of SIMD registers holding the frame's table, see ZxCrcPath),
 * and the chunks' CRCs are combined: with init 0 and no final XOR the CRC is
 * linear, crc(A || B) = crc(A) * x^(8 |B|) mod P XOR crc(B), the power found
 * by square and multiply. Ranges under 256 bytes (the 14- and 26-byte
 * headers, 32-byte runs) stay on one stream: there the set-up and combine
 * would cost more than the streams save. Every path gives the same CRC. */
uint16_t zx_crc16(const uint8_t *data, size_t length);

/* The same CRC in steps: crc is what the bytes before gave (0 for none), the
 * result that of those bytes followed by length bytes at data. The CRC of a
 * range cut anywhere, fed piece by piece, is zx_crc16's of the whole. */
uint16_t zx_crc16_update(uint16_t crc, const uint8_t *data, size_t length);

/* The CRCs of count independent ranges at once: crcs[i] becomes
 * zx_crc16(data[i], lengths[i]) for each i below count (none when count is
 * 0; lengths may be 0 and differ). Up to 6 ranges' steps run interleaved,
 * each stream taking the next range when its own ends, with nothing to
 * combine; on a SIMD path a range long enough for the lanes runs there. */
void zx_crc16_many(const uint8_t *const *data, const size_t *lengths, uint16_t *crcs, size_t count);

/* The ways the CRC can run: the nibble steps on interleaved byte streams,
 * or in SIMD lanes (16 or 32 to a register, each a chunk of the range) with
 * the frame's table held in registers and looked up by byte shuffles. SSSE3
 * and AVX2 are built on x86-64 only and taken when the processor has them;
 * Windows builds leave AVX2 out (their compiler does not align the stack for
 * 256-bit spills). Other processors take the scalar path. */
enum ZxCrcPath {
    ZX_CRC_PATH_AUTO = 0, /* the fastest the processor has */
    ZX_CRC_PATH_SCALAR,
    ZX_CRC_PATH_SSSE3,
    ZX_CRC_PATH_AVX2,
};

/* Makes later calls run on path (AUTO: the fastest this processor has, which
 * is also the choice until this is called, made once on first use), for the
 * tests and benchmarks that compare them. Returns 0, or -1 when this build or
 * processor lacks that path, which leaves the choice as it was. Call it
 * before any other thread computes a CRC. */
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
