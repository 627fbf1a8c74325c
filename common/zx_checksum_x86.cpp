// SPDX-License-Identifier: Apache-2.0
/* The CRC's nibble steps in SIMD lanes on x86-64: each byte lane of a
 * register is a stream of its own (one chunk of the range), the CRCs' high
 * and low bytes in two registers. The caller's 16-entry table is loaded into
 * registers as its entries' low bytes and high bytes, and each of a byte's
 * two nibble look-ups is two byte shuffles (pshufb) in those tables. Each
 * function is compiled for its own instruction set and only called when the
 * processor has it (zx_crc16_has_*). */
#include "zx_checksum_lanes.h"

#include <immintrin.h>

#define ZX_SSSE3 __attribute__((target("ssse3")))
#define ZX_AVX2 __attribute__((target("avx2")))

int zx_crc16_has_ssse3(void)
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") ? 1 : 0;
}

/* GCC on 64-bit Windows does not align the stack to 32 bytes, so spills of
 * 256-bit registers there could fault: Windows builds keep to SSSE3. */
#if defined(_WIN32)
int zx_crc16_has_avx2(void)
{
    return 0;
}
#else
int zx_crc16_has_avx2(void)
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? 1 : 0;
}
#endif

namespace
{

/* The table's low bytes and high bytes, and those of each entry shifted left
 * by four (the high nibble's look-up is T[i] << 4). */
struct Tables128 {
    __m128i lo, hi, shifted_lo, shifted_hi;
};

ZX_SSSE3 Tables128 load_tables(const uint16_t *table)
{
    const __m128i a = _mm_loadu_si128((const __m128i *)table);
    const __m128i b = _mm_loadu_si128((const __m128i *)(table + 8));
    const __m128i even = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i odd = _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1);
    Tables128 t;
    t.lo = _mm_unpacklo_epi64(_mm_shuffle_epi8(a, even), _mm_shuffle_epi8(b, even));
    t.hi = _mm_unpacklo_epi64(_mm_shuffle_epi8(a, odd), _mm_shuffle_epi8(b, odd));
    const __m128i high_nibbles = _mm_set1_epi8((char)0xF0);
    const __m128i low_nibbles = _mm_set1_epi8(0x0F);
    t.shifted_lo = _mm_and_si128(_mm_slli_epi16(t.lo, 4), high_nibbles);
    t.shifted_hi = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(t.hi, 4), high_nibbles),
                                _mm_and_si128(_mm_srli_epi16(t.lo, 4), low_nibbles));
    return t;
}

/* 16 rows of 16 bytes (one row per lane) turned into 16 columns (byte t of
 * every lane), by interleaving bytes, then pairs, quads and halves. */
ZX_SSSE3 inline void transpose(__m128i *r)
{
    __m128i a[16], b[16];
    for (int p = 0; p < 8; ++p) {
        a[2 * p] = _mm_unpacklo_epi8(r[2 * p], r[2 * p + 1]);
        a[2 * p + 1] = _mm_unpackhi_epi8(r[2 * p], r[2 * p + 1]);
    }
    /* a[2p + h]: columns 8h..8h+7 of rows 2p, 2p+1. */
    for (int q = 0; q < 4; ++q)
        for (int h = 0; h < 2; ++h) {
            b[4 * q + 2 * h] = _mm_unpacklo_epi16(a[4 * q + h], a[4 * q + 2 + h]);
            b[4 * q + 2 * h + 1] = _mm_unpackhi_epi16(a[4 * q + h], a[4 * q + 2 + h]);
        }
    /* b[4q + g]: columns 4g..4g+3 of rows 4q..4q+3. */
    for (int h = 0; h < 2; ++h)
        for (int g = 0; g < 4; ++g) {
            a[8 * h + 2 * g] = _mm_unpacklo_epi32(b[8 * h + g], b[8 * h + 4 + g]);
            a[8 * h + 2 * g + 1] = _mm_unpackhi_epi32(b[8 * h + g], b[8 * h + 4 + g]);
        }
    /* a[8h + m]: columns 2m, 2m+1 of rows 8h..8h+7. */
    for (int m = 0; m < 8; ++m) {
        r[2 * m] = _mm_unpacklo_epi64(a[m], a[8 + m]);
        r[2 * m + 1] = _mm_unpackhi_epi64(a[m], a[8 + m]);
    }
}

/* One byte d through each lane's CRC (hi:lo), as the scalar crc_byte:
 * x = crc_hi ^ d; i1 = x >> 4; i2 = (x ^ i1) & 15;
 * crc = (crc << 8) ^ (T[i1] << 4) ^ T[i2]. */
ZX_SSSE3 inline void step(__m128i &hi, __m128i &lo, __m128i d, const Tables128 &t, __m128i low_nibbles)
{
    const __m128i x = _mm_xor_si128(hi, d);
    const __m128i i1 = _mm_and_si128(_mm_srli_epi16(x, 4), low_nibbles);
    const __m128i i2 = _mm_and_si128(_mm_xor_si128(x, i1), low_nibbles);
    hi = _mm_xor_si128(_mm_xor_si128(lo, _mm_shuffle_epi8(t.shifted_hi, i1)), _mm_shuffle_epi8(t.hi, i2));
    lo = _mm_xor_si128(_mm_shuffle_epi8(t.shifted_lo, i1), _mm_shuffle_epi8(t.lo, i2));
}

} // namespace

/* Two groups of 16 lanes, their steps interleaved so that two chains of
 * shuffles are in flight. */
ZX_SSSE3 void zx_crc16_lanes_ssse3(const uint16_t *table, const uint8_t *data, size_t chunk, uint16_t *crcs,
                                   const uint8_t *next)
{
    const Tables128 t = load_tables(table);
    const __m128i low_nibbles = _mm_set1_epi8(0x0F);
    uint8_t bytes[2][ZX_CRC_SSSE3_LANES];
    for (unsigned j = 0; j < ZX_CRC_SSSE3_LANES; ++j) {
        bytes[0][j] = (uint8_t)(crcs[j] >> 8);
        bytes[1][j] = (uint8_t)crcs[j];
    }
    __m128i hi0 = _mm_loadu_si128((const __m128i *)bytes[0]);
    __m128i hi1 = _mm_loadu_si128((const __m128i *)(bytes[0] + 16));
    __m128i lo0 = _mm_loadu_si128((const __m128i *)bytes[1]);
    __m128i lo1 = _mm_loadu_si128((const __m128i *)(bytes[1] + 16));
    for (size_t at = 0; at < chunk; at += 16) {
        if (next != NULL)
            for (unsigned k = 0; k < ZX_CRC_SSSE3_LANES * 16u; k += 64u)
                _mm_prefetch((const char *)(next + at * ZX_CRC_SSSE3_LANES + k), _MM_HINT_T0);
        __m128i c0[16], c1[16];
        for (int l = 0; l < 16; ++l) {
            c0[l] = _mm_loadu_si128((const __m128i *)(data + (size_t)l * chunk + at));
            c1[l] = _mm_loadu_si128((const __m128i *)(data + (size_t)(16 + l) * chunk + at));
        }
        transpose(c0);
        transpose(c1);
        for (int s = 0; s < 16; ++s) {
            step(hi0, lo0, c0[s], t, low_nibbles);
            step(hi1, lo1, c1[s], t, low_nibbles);
        }
    }
    _mm_storeu_si128((__m128i *)bytes[0], hi0);
    _mm_storeu_si128((__m128i *)(bytes[0] + 16), hi1);
    _mm_storeu_si128((__m128i *)bytes[1], lo0);
    _mm_storeu_si128((__m128i *)(bytes[1] + 16), lo1);
    for (unsigned j = 0; j < ZX_CRC_SSSE3_LANES; ++j)
        crcs[j] = (uint16_t)((bytes[0][j] << 8) | bytes[1][j]);
}

#if !defined(_WIN32)
namespace
{

struct Tables256 {
    __m256i lo, hi, shifted_lo, shifted_hi;
};

/* The same transpose on both 128-bit halves at once (vpunpck works within
 * each half): the low half holds lanes 0-15, the high half lanes 16-31. */
ZX_AVX2 inline void transpose(__m256i *r)
{
    __m256i a[16], b[16];
    for (int p = 0; p < 8; ++p) {
        a[2 * p] = _mm256_unpacklo_epi8(r[2 * p], r[2 * p + 1]);
        a[2 * p + 1] = _mm256_unpackhi_epi8(r[2 * p], r[2 * p + 1]);
    }
    for (int q = 0; q < 4; ++q)
        for (int h = 0; h < 2; ++h) {
            b[4 * q + 2 * h] = _mm256_unpacklo_epi16(a[4 * q + h], a[4 * q + 2 + h]);
            b[4 * q + 2 * h + 1] = _mm256_unpackhi_epi16(a[4 * q + h], a[4 * q + 2 + h]);
        }
    for (int h = 0; h < 2; ++h)
        for (int g = 0; g < 4; ++g) {
            a[8 * h + 2 * g] = _mm256_unpacklo_epi32(b[8 * h + g], b[8 * h + 4 + g]);
            a[8 * h + 2 * g + 1] = _mm256_unpackhi_epi32(b[8 * h + g], b[8 * h + 4 + g]);
        }
    for (int m = 0; m < 8; ++m) {
        r[2 * m] = _mm256_unpacklo_epi64(a[m], a[8 + m]);
        r[2 * m + 1] = _mm256_unpackhi_epi64(a[m], a[8 + m]);
    }
}

ZX_AVX2 inline void step(__m256i &hi, __m256i &lo, __m256i d, const Tables256 &t, __m256i low_nibbles)
{
    const __m256i x = _mm256_xor_si256(hi, d);
    const __m256i i1 = _mm256_and_si256(_mm256_srli_epi16(x, 4), low_nibbles);
    const __m256i i2 = _mm256_and_si256(_mm256_xor_si256(x, i1), low_nibbles);
    hi = _mm256_xor_si256(_mm256_xor_si256(lo, _mm256_shuffle_epi8(t.shifted_hi, i1)),
                          _mm256_shuffle_epi8(t.hi, i2));
    lo = _mm256_xor_si256(_mm256_shuffle_epi8(t.shifted_lo, i1), _mm256_shuffle_epi8(t.lo, i2));
}

/* Row l of a group: 16 bytes of lane l in the low half, of lane l + 16 in
 * the high half. */
ZX_AVX2 inline __m256i load_row(const uint8_t *low, const uint8_t *high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)low)),
                                   _mm_loadu_si128((const __m128i *)high), 1);
}

} // namespace

/* Two groups of 32 lanes, interleaved as in the SSSE3 kernel. */
ZX_AVX2 void zx_crc16_lanes_avx2(const uint16_t *table, const uint8_t *data, size_t chunk, uint16_t *crcs,
                                 const uint8_t *next)
{
    const Tables128 t128 = load_tables(table);
    Tables256 t;
    t.lo = _mm256_broadcastsi128_si256(t128.lo);
    t.hi = _mm256_broadcastsi128_si256(t128.hi);
    t.shifted_lo = _mm256_broadcastsi128_si256(t128.shifted_lo);
    t.shifted_hi = _mm256_broadcastsi128_si256(t128.shifted_hi);
    const __m256i low_nibbles = _mm256_set1_epi8(0x0F);
    uint8_t bytes[2][ZX_CRC_AVX2_LANES];
    for (unsigned j = 0; j < ZX_CRC_AVX2_LANES; ++j) {
        bytes[0][j] = (uint8_t)(crcs[j] >> 8);
        bytes[1][j] = (uint8_t)crcs[j];
    }
    __m256i hi0 = _mm256_loadu_si256((const __m256i *)bytes[0]);
    __m256i hi1 = _mm256_loadu_si256((const __m256i *)(bytes[0] + 32));
    __m256i lo0 = _mm256_loadu_si256((const __m256i *)bytes[1]);
    __m256i lo1 = _mm256_loadu_si256((const __m256i *)(bytes[1] + 32));
    for (size_t at = 0; at < chunk; at += 16) {
        if (next != NULL)
            for (unsigned k = 0; k < ZX_CRC_AVX2_LANES * 16u; k += 64u)
                _mm_prefetch((const char *)(next + at * ZX_CRC_AVX2_LANES + k), _MM_HINT_T0);
        __m256i c0[16], c1[16];
        for (int l = 0; l < 16; ++l) {
            c0[l] = load_row(data + (size_t)l * chunk + at, data + (size_t)(16 + l) * chunk + at);
            c1[l] = load_row(data + (size_t)(32 + l) * chunk + at, data + (size_t)(48 + l) * chunk + at);
        }
        transpose(c0);
        transpose(c1);
        for (int s = 0; s < 16; ++s) {
            step(hi0, lo0, c0[s], t, low_nibbles);
            step(hi1, lo1, c1[s], t, low_nibbles);
        }
    }
    _mm256_storeu_si256((__m256i *)bytes[0], hi0);
    _mm256_storeu_si256((__m256i *)(bytes[0] + 32), hi1);
    _mm256_storeu_si256((__m256i *)bytes[1], lo0);
    _mm256_storeu_si256((__m256i *)(bytes[1] + 32), lo1);
    for (unsigned j = 0; j < ZX_CRC_AVX2_LANES; ++j)
        crcs[j] = (uint16_t)((bytes[0][j] << 8) | bytes[1][j]);
}
#else
void zx_crc16_lanes_avx2(const uint16_t *table, const uint8_t *data, size_t chunk, uint16_t *crcs,
                         const uint8_t *next)
{
    zx_crc16_lanes_ssse3(table, data, chunk, crcs, next);
    zx_crc16_lanes_ssse3(table, data + ZX_CRC_SSSE3_LANES * chunk, chunk, crcs + ZX_CRC_SSSE3_LANES,
                         next == NULL ? NULL : next + ZX_CRC_SSSE3_LANES * chunk);
}
#endif
