// SPDX-License-Identifier: Apache-2.0
#include "zx_checksum.h"
#include "zx_checksum_lanes.h"

#include <atomic>

#define ZX_CRC_POLYNOMIAL 0x1021u
#define ZX_SCRAMBLE_RUN 32u

/* Streams the scalar routine cuts a long range into: enough independent
 * chains to keep the load ports busy while each waits on its own table
 * look-ups (benchmarks/crc_speed compares 1 to 8). */
#define ZX_CRC_STREAMS 6u
/* Below this a range stays on one stream: setting up the streams and
 * combining their CRCs costs about what a hundred bytes on one stream do
 * (they break even near 128 bytes). */
#define ZX_CRC_STREAMS_MIN 256u
/* Smallest chunk each SIMD lane takes; shorter ranges run on the scalar
 * streams, as the lanes' combine would outweigh what they save. */
#define ZX_CRC_LANE_CHUNK_MIN 64u
/* The AVX2 kernel's 64 lanes pay off once each lane's chunk is this long;
 * shorter ranges take the SSSE3 kernel's 32 lanes and half the combine. */
#define ZX_CRC_AVX2_CHUNK_MIN 256u
/* Each lane's chunk of a block, when a long range runs a block at a time:
 * 2 KiB and a cache line, so that the lanes' rows fall in different cache
 * sets (chunks a power of two apart would all land in the same few). */
#define ZX_CRC_BLOCK_CHUNK (2048u + 64u)

static void fill_table(uint16_t table[16])
{
    for (uint16_t i = 0; i < 16; ++i)
        table[i] = (uint16_t)(i * ZX_CRC_POLYNOMIAL);
}

/* One byte through the CRC: both nibbles, high first, with both indices known
 * before either table load: T[i] >> 12 == i, so the second index follows from
 * the first without waiting for T[i1]. Same result as two nibble steps. */
static inline uint16_t crc_byte(uint16_t crc, uint8_t byte, const uint16_t *table)
{
    const unsigned i1 = (unsigned)(crc >> 12) ^ (unsigned)(byte >> 4);
    const unsigned i2 = ((unsigned)(crc >> 8) ^ i1 ^ (byte & 0x0Fu)) & 0x0Fu;
    return (uint16_t)((crc << 8) ^ (table[i1] << 4) ^ table[i2]);
}

/* The same byte step in fewer operations but one more on the CRC's own
 * chain: for streams that run side by side, where the count of operations
 * and not the chain's latency is the limit. x is the byte XOR the CRC's high
 * byte; its low nibble XOR its high nibble is the second index. */
static inline uint16_t crc_byte_wide(uint16_t crc, uint8_t byte, const uint16_t *table)
{
    const unsigned x = (unsigned)(crc >> 8) ^ byte;
    const unsigned i1 = x >> 4;
    const unsigned i2 = (x ^ i1) & 0x0Fu;
    return (uint16_t)((crc << 8) ^ (table[i1] << 4) ^ table[i2]);
}

static uint16_t one_stream(uint16_t crc, const uint8_t *data, size_t length, const uint16_t *table)
{
    for (size_t i = 0; i < length; ++i)
        crc = crc_byte(crc, data[i], table);
    return crc;
}

/* a * b mod P on 16-bit GF(2) polynomials, a bit of b at a time. */
static uint16_t gf_multiply(uint16_t a, uint16_t b)
{
    uint32_t r = 0;
    for (int bit = 15; bit >= 0; --bit) {
        r = (r << 1) ^ ((0u - ((r >> 15) & 1u)) & (0x10000u | ZX_CRC_POLYNOMIAL));
        r ^= (0u - ((unsigned)(b >> bit) & 1u)) & a;
    }
    return (uint16_t)r;
}

/* x^(8 n) mod P by square and multiply; multiplying by x^8 is one byte step
 * with a zero byte. */
static uint16_t x_pow_bytes(size_t n, const uint16_t *table)
{
    uint16_t r = 1;
    int bit = (int)(sizeof(size_t) * 8) - 1;
    while (bit >= 0 && ((n >> bit) & 1u) == 0)
        --bit;
    for (; bit >= 0; --bit) {
        r = gf_multiply(r, r);
        if ((n >> bit) & 1u)
            r = crc_byte(r, 0, table);
    }
    return r;
}

/* With init 0 and no final XOR the CRC is linear: that of A followed by B is
 * crc(A) * x^(8 |B|) mod P XOR crc(B). crcs[0] carries any running CRC; each
 * later one is that of a chunk of chunk bytes. */
static uint16_t combine(const uint16_t *crcs, size_t count, size_t chunk, const uint16_t *table)
{
    const uint16_t shift = x_pow_bytes(chunk, table);
    uint16_t crc = crcs[0];
    for (size_t j = 1; j < count; ++j)
        crc = (uint16_t)(gf_multiply(crc, shift) ^ crcs[j]);
    return crc;
}

/* GCC would pack the K CRCs into one vector register and move each in and
 * out of it on every byte; they stay in general registers. */
#if defined(__GNUC__) && !defined(__clang__)
#define ZX_SCALAR_STREAMS __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define ZX_SCALAR_STREAMS
#endif

/* K independent byte streams, length bytes each, their steps interleaved so
 * that K chains of table look-ups are in flight at once. */
template <unsigned K>
ZX_SCALAR_STREAMS static inline void run_streams(uint16_t *crcs, const uint8_t *const *data, size_t length,
                                                 const uint16_t *table)
{
    uint16_t c[K];
    const uint8_t *p[K];
    for (unsigned j = 0; j < K; ++j) {
        c[j] = crcs[j];
        p[j] = data[j];
    }
    /* Unrolled, so that the K CRCs live in registers. */
    for (size_t i = 0; i < length; ++i)
#pragma GCC unroll 8
        for (unsigned j = 0; j < K; ++j)
            c[j] = crc_byte_wide(c[j], p[j][i], table);
    for (unsigned j = 0; j < K; ++j)
        crcs[j] = c[j];
}

/* count (1 to ZX_CRC_STREAMS) streams side by side. */
static void run_some_streams(size_t count, uint16_t *crcs, const uint8_t *const *data, size_t length,
                             const uint16_t *table)
{
    switch (count) {
    case 1:
        crcs[0] = one_stream(crcs[0], data[0], length, table);
        break;
    case 2:
        run_streams<2>(crcs, data, length, table);
        break;
    case 3:
        run_streams<3>(crcs, data, length, table);
        break;
    case 4:
        run_streams<4>(crcs, data, length, table);
        break;
    case 5:
        run_streams<5>(crcs, data, length, table);
        break;
    default:
        run_streams<ZX_CRC_STREAMS>(crcs, data, length, table);
        break;
    }
}

/* The range cut into K equal chunks run as K streams and combined; the few
 * bytes left over follow on one stream. */
template <unsigned K>
static uint16_t chunked_streams(uint16_t crc, const uint8_t *data, size_t length, const uint16_t *table)
{
    const size_t chunk = length / K;
    if (chunk == 0)
        return one_stream(crc, data, length, table);
    uint16_t crcs[K];
    const uint8_t *p[K];
    for (unsigned j = 0; j < K; ++j) {
        crcs[j] = j == 0 ? crc : 0;
        p[j] = data + j * chunk;
    }
    run_streams<K>(crcs, p, chunk, table);
    crc = combine(crcs, K, chunk, table);
    return one_stream(crc, data + K * chunk, length - K * chunk, table);
}

static uint16_t scalar_update(uint16_t crc, const uint8_t *data, size_t length, const uint16_t *table)
{
    if (length < ZX_CRC_STREAMS_MIN)
        return one_stream(crc, data, length, table);
    return chunked_streams<ZX_CRC_STREAMS>(crc, data, length, table);
}

uint16_t zx_crc16_streams(uint16_t crc, const uint8_t *data, size_t length, unsigned streams)
{
    uint16_t table[16];
    fill_table(table);
    switch (streams) {
    case 2:
        return chunked_streams<2>(crc, data, length, table);
    case 3:
        return chunked_streams<3>(crc, data, length, table);
    case 4:
        return chunked_streams<4>(crc, data, length, table);
    case 5:
        return chunked_streams<5>(crc, data, length, table);
    case 6:
        return chunked_streams<6>(crc, data, length, table);
    case 7:
        return chunked_streams<7>(crc, data, length, table);
    case 8:
        return chunked_streams<8>(crc, data, length, table);
    default:
        return one_stream(crc, data, length, table);
    }
}

/* The path in use: 0 until the first CRC (or zx_crc16_set_path) decides it.
 * Deciding twice at once stores the same value, so relaxed order suffices. */
static std::atomic<int> chosen_path(0);

static int best_path(void)
{
#if defined(ZX_CRC_X86_LANES)
    if (zx_crc16_has_avx2())
        return ZX_CRC_PATH_AVX2;
    if (zx_crc16_has_ssse3())
        return ZX_CRC_PATH_SSSE3;
#endif
    return ZX_CRC_PATH_SCALAR;
}

static int current_path(void)
{
    int path = chosen_path.load(std::memory_order_relaxed);
    if (path == 0) {
        path = best_path();
        chosen_path.store(path, std::memory_order_relaxed);
    }
    return path;
}

#if defined(ZX_CRC_X86_LANES)
/* The shifts combine_pairs multiplies by, for lanes (a power of two) chunks
 * of chunk bytes: x^(8 chunk), then each the square of the one before. */
static void pair_shifts(uint16_t *shifts, size_t lanes, size_t chunk, const uint16_t *table)
{
    shifts[0] = x_pow_bytes(chunk, table);
    for (size_t round = 1; (lanes >> round) > 1; ++round)
        shifts[round] = gf_multiply(shifts[round - 1], shifts[round - 1]);
}

/* combine for the lanes, a power of two of chunks joined in pairs, then
 * pairs of pairs: each round's products are independent of one another, so
 * they overlap where Horner's rule would wait on each in turn. */
static uint16_t combine_pairs(uint16_t *crcs, size_t count, const uint16_t *shifts)
{
    for (size_t round = 0; count > 1; count /= 2, ++round)
        for (size_t i = 0; i < count / 2; ++i)
            crcs[i] = (uint16_t)(gf_multiply(crcs[2 * i], shifts[round]) ^ crcs[2 * i + 1]);
    return crcs[0];
}

/* crc carried on by one chunk per lane at data (lane 0 starts from crc, the
 * others from 0) and the lanes' CRCs combined with shifts. */
static uint16_t run_lanes(bool wide, uint16_t crc, const uint8_t *data, size_t chunk, const uint16_t *shifts,
                          const uint8_t *next, const uint16_t *table)
{
    uint16_t crcs[ZX_CRC_AVX2_LANES] = {0};
    crcs[0] = crc;
    if (wide) {
        zx_crc16_lanes_avx2(table, data, chunk, crcs, next);
        return combine_pairs(crcs, ZX_CRC_AVX2_LANES, shifts);
    }
    zx_crc16_lanes_ssse3(table, data, chunk, crcs, next);
    return combine_pairs(crcs, ZX_CRC_SSSE3_LANES, shifts);
}

/* A range under a block cut into one chunk per lane (a multiple of 16 bytes
 * each), and what is left over on the scalar streams. */
static uint16_t lanes_once(uint16_t crc, const uint8_t *data, size_t length, const uint16_t *table, int path)
{
    const bool wide = path == ZX_CRC_PATH_AVX2 && length >= ZX_CRC_AVX2_LANES * ZX_CRC_AVX2_CHUNK_MIN;
    const size_t lanes = wide ? ZX_CRC_AVX2_LANES : ZX_CRC_SSSE3_LANES;
    const size_t chunk = length / lanes / 16u * 16u;
    if (chunk < ZX_CRC_LANE_CHUNK_MIN)
        return scalar_update(crc, data, length, table);
    uint16_t shifts[8];
    pair_shifts(shifts, lanes, chunk, table);
    crc = run_lanes(wide, crc, data, chunk, shifts, NULL, table);
    return scalar_update(crc, data + lanes * chunk, length - lanes * chunk, table);
}

/* A long range runs a block at a time, each block cut into one chunk of
 * ZX_CRC_BLOCK_CHUNK bytes per lane: the lanes then read from one block's
 * 66 or 132 KiB, where one chunk per lane over the whole range would read as
 * many streams megabytes apart, more than the prefetchers and TLB follow;
 * while a block runs, the kernel prefetches the next one. The running CRC
 * enters as lane 0's, so each block's combine carries it on, and every block
 * uses the same shifts, found once. What is left, under a block, runs as
 * one chunk per lane. */
static uint16_t lanes_update(uint16_t crc, const uint8_t *data, size_t length, const uint16_t *table,
                             int path)
{
    const bool wide = path == ZX_CRC_PATH_AVX2;
    const size_t block = (wide ? ZX_CRC_AVX2_LANES : ZX_CRC_SSSE3_LANES) * ZX_CRC_BLOCK_CHUNK;
    if (length >= block) {
        uint16_t shifts[8];
        pair_shifts(shifts, wide ? ZX_CRC_AVX2_LANES : ZX_CRC_SSSE3_LANES, ZX_CRC_BLOCK_CHUNK, table);
        do {
            const uint8_t *next = length >= 2 * block ? data + block : NULL;
            crc = run_lanes(wide, crc, data, ZX_CRC_BLOCK_CHUNK, shifts, next, table);
            data += block;
            length -= block;
        } while (length >= block);
    }
    return lanes_once(crc, data, length, table, path);
}
#endif

static uint16_t update_on(int path, uint16_t crc, const uint8_t *data, size_t length, const uint16_t *table)
{
#if defined(ZX_CRC_X86_LANES)
    if (path != ZX_CRC_PATH_SCALAR)
        return lanes_update(crc, data, length, table, path);
#else
    (void)path;
#endif
    return scalar_update(crc, data, length, table);
}

/* Headers and short runs take the plain loop: at 14 to 32 bytes anything to
 * set up or combine would cost more than the bytes themselves. */
static uint16_t any_update(int path, uint16_t crc, const uint8_t *data, size_t length, const uint16_t *table)
{
    if (length < ZX_CRC_STREAMS_MIN)
        return one_stream(crc, data, length, table);
    return update_on(path, crc, data, length, table);
}

/* Shortest range that the SIMD lanes take on path (none on the scalar one). */
static size_t lanes_min(int path)
{
#if defined(ZX_CRC_X86_LANES)
    if (path != ZX_CRC_PATH_SCALAR)
        return ZX_CRC_SSSE3_LANES * ZX_CRC_LANE_CHUNK_MIN;
#else
    (void)path;
#endif
    return SIZE_MAX;
}

uint16_t zx_crc16(const uint8_t *data, size_t length)
{
    return zx_crc16_update(0, data, length);
}

uint16_t zx_crc16_update(uint16_t crc, const uint8_t *data, size_t length)
{
    /* Nibble table kept in this frame: 32 bytes, no global state, no set-up. */
    uint16_t table[16];
    fill_table(table);
    if (length < ZX_CRC_STREAMS_MIN)
        return one_stream(crc, data, length, table);
    return update_on(current_path(), crc, data, length, table);
}

void zx_crc16_many(const uint8_t *const *data, const size_t *lengths, uint16_t *crcs, size_t count)
{
    uint16_t table[16];
    fill_table(table);
    const int path = current_path();
    const size_t alone = lanes_min(path);
    /* Up to ZX_CRC_STREAMS ranges run interleaved, each stream taking the
     * next range as soon as its own ends; on a SIMD path a range long enough
     * for the lanes runs there alone. */
    size_t index[ZX_CRC_STREAMS];
    const uint8_t *at[ZX_CRC_STREAMS];
    size_t left[ZX_CRC_STREAMS];
    uint16_t lane_crcs[ZX_CRC_STREAMS];
    size_t active = 0;
    size_t next = 0;
    for (;;) {
        while (active < ZX_CRC_STREAMS && next < count) {
            const size_t i = next++;
            if (lengths[i] == 0) {
                crcs[i] = 0;
            } else if (lengths[i] >= alone) {
                crcs[i] = update_on(path, 0, data[i], lengths[i], table);
            } else {
                index[active] = i;
                at[active] = data[i];
                left[active] = lengths[i];
                lane_crcs[active] = 0;
                ++active;
            }
        }
        if (active == 0)
            break;
        size_t run = left[0];
        for (size_t j = 1; j < active; ++j)
            run = left[j] < run ? left[j] : run;
        /* The last few: each cut into chunks of its own once all are long,
         * else still side by side up to the shortest one's end. */
        if (active < ZX_CRC_STREAMS && (active == 1 || run >= ZX_CRC_STREAMS_MIN))
            break;
        run_some_streams(active, lane_crcs, at, run, table);
        for (size_t j = active; j-- > 0;) {
            at[j] += run;
            left[j] -= run;
            if (left[j] == 0) {
                crcs[index[j]] = lane_crcs[j];
                --active;
                index[j] = index[active];
                at[j] = at[active];
                left[j] = left[active];
                lane_crcs[j] = lane_crcs[active];
            }
        }
    }
    for (size_t j = 0; j < active; ++j)
        crcs[index[j]] = any_update(path, lane_crcs[j], at[j], left[j], table);
}

int zx_crc16_set_path(enum ZxCrcPath path)
{
    int chosen;
    switch (path) {
    case ZX_CRC_PATH_AUTO:
        chosen = best_path();
        break;
    case ZX_CRC_PATH_SCALAR:
        chosen = ZX_CRC_PATH_SCALAR;
        break;
#if defined(ZX_CRC_X86_LANES)
    case ZX_CRC_PATH_SSSE3:
        if (!zx_crc16_has_ssse3())
            return -1;
        chosen = ZX_CRC_PATH_SSSE3;
        break;
    case ZX_CRC_PATH_AVX2:
        if (!zx_crc16_has_avx2())
            return -1;
        chosen = ZX_CRC_PATH_AVX2;
        break;
#endif
    default:
        return -1;
    }
    chosen_path.store(chosen, std::memory_order_relaxed);
    return 0;
}

const char *zx_crc16_path_name(void)
{
    switch (current_path()) {
    case ZX_CRC_PATH_SSSE3:
        return "ssse3";
    case ZX_CRC_PATH_AVX2:
        return "avx2";
    default:
        return "scalar";
    }
}

/* One step of the CRC polynomial run as a Galois register with no input. */
static uint16_t next_state(uint16_t state)
{
    const int carry = (state & 0x8000) != 0;
    state = (uint16_t)(state << 1);
    return carry ? (uint16_t)(state ^ ZX_CRC_POLYNOMIAL) : state;
}

void zx_scramble(uint16_t key, uint8_t *data, size_t length, uint32_t address)
{
    if (length == 0)
        return;
    uint16_t state = (uint16_t)(key ^ (address >> 2));
    data[0] ^= (uint8_t)state;
    for (size_t i = 1; i < length; ++i) {
        state = next_state(state);
        data[i] ^= (uint8_t)state;
    }
}

void zx_scramble_blocks(uint16_t key, uint8_t *data, uint32_t address, size_t length)
{
    /* Counts up by each run's own length, so a range ending at the top of
     * size_t cannot wrap the loop. */
    size_t done = 0;
    while (done < length) {
        const size_t left = length - done;
        const size_t run = left < ZX_SCRAMBLE_RUN ? left : ZX_SCRAMBLE_RUN;
        zx_scramble(key, data + done, run, address + (uint32_t)done);
        done += run;
    }
}
