// SPDX-License-Identifier: Apache-2.0
#ifndef ZX_CHECKSUM_LANES_H
#define ZX_CHECKSUM_LANES_H

/* The CRC's inner ways of running, apart from zx_checksum.h's interface: the
 * plain routine on a chosen number of interleaved streams (for the benchmark
 * that compares them) and the SIMD lane kernels of zx_checksum_x86.cpp. */

#include <stddef.h>
#include <stdint.h>

/* zx_crc16_update's result with the range cut into streams chunks (1 to 8)
 * whose nibble steps run interleaved, then combined; 1 is the plain loop. */
uint16_t zx_crc16_streams(uint16_t crc, const uint8_t *data, size_t length, unsigned streams);

#if defined(ZX_CRC_X86_LANES)
/* Lanes each kernel runs: chunk j of the range is its lane j. */
#define ZX_CRC_SSSE3_LANES 32u
#define ZX_CRC_AVX2_LANES 64u

/* The lane kernels: crcs[j] (a running CRC, as for zx_crc16_update) becomes
 * that of crcs[j] followed by the chunk bytes at data + j * chunk, for each
 * lane j; chunk is a multiple of 16. table is the caller's 16-entry nibble
 * table (entry i = i * 0x1021). Unless next is NULL, the kernel prefetches
 * the lanes * chunk bytes at next (the block the caller runs after this one)
 * into the cache as it goes, evenly over its own steps. */
void zx_crc16_lanes_ssse3(const uint16_t *table, const uint8_t *data, size_t chunk, uint16_t *crcs,
                          const uint8_t *next);
void zx_crc16_lanes_avx2(const uint16_t *table, const uint8_t *data, size_t chunk, uint16_t *crcs,
                         const uint8_t *next);

/* Whether this processor (and, for AVX2, this build and system) runs them. */
int zx_crc16_has_ssse3(void);
int zx_crc16_has_avx2(void);
#endif

#endif
