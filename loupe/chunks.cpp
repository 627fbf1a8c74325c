// SPDX-License-Identifier: Apache-2.0
/* Long passes over the input in chunks, each given back once it is used
 * when the input is mapped. */
#include "loupe.h"

#include "zx_checksum.h"

namespace loupe
{

namespace
{

/* Most pieces one batch of CRCs takes: a batch of short banks stops here
 * before it reaches a chunk's worth of bytes. */
const size_t k_batch_pieces = 256;

#define CRC_POLYNOMIAL 0x1021u

/* a * b modulo the CRC's polynomial, over GF(2). */
uint16_t gf_multiply(uint16_t a, uint16_t b)
{
    uint16_t product = 0;
    for (int bit = 15; bit >= 0; --bit) {
        product = (uint16_t)((product & 0x8000u) != 0 ? (product << 1) ^ CRC_POLYNOMIAL : product << 1);
        if ((b >> bit) & 1u)
            product ^= a;
    }
    return product;
}

/* The CRC of bytes that gave crc followed by length zero bytes: crc times
 * x^(8 * length) modulo the polynomial, the power by repeated squaring. */
uint16_t crc_shifted(uint16_t crc, size_t length)
{
    uint16_t power = 1;       /* x^0 */
    uint16_t square = 0x0100; /* x^8 */
    for (size_t n = length; n != 0 && crc != 0; n >>= 1) {
        if (n & 1u)
            power = gf_multiply(power, square);
        square = gf_multiply(square, square);
    }
    return crc != 0 ? gf_multiply(crc, power) : 0;
}

} // namespace

void for_each_chunk(const Input &in, const uint8_t *data, size_t size,
                    void (*fn)(void *ctx, const uint8_t *p, size_t n), void *ctx)
{
    for (size_t done = 0; done < size;) {
        const size_t left = size - done;
        const size_t chunk = left < LOUPE_CHUNK ? left : LOUPE_CHUNK;
        fn(ctx, data + done, chunk);
        tool_map_release(in.map, data + done, chunk);
        done += chunk;
    }
}

uint16_t crc16_joined(uint16_t head, uint16_t tail, size_t tail_length)
{
    /* The CRC has no initial value or final XOR, so it is linear: the
     * head's CRC run on through the tail's length of zeros, plus the
     * tail's own. */
    return (uint16_t)(crc_shifted(head, tail_length) ^ tail);
}

void chunked_crc16_many(const Input &in, const uint8_t *const *data, const size_t *sizes, uint16_t *crcs,
                        size_t count)
{
    const uint8_t *piece_data[k_batch_pieces];
    size_t piece_sizes[k_batch_pieces];
    size_t piece_range[k_batch_pieces];
    uint16_t piece_crcs[k_batch_pieces];
    for (size_t i = 0; i < count; ++i)
        crcs[i] = 0;
    size_t range = 0;
    size_t done = 0; /* bytes of that range in earlier batches */
    while (range < count) {
        /* A batch: the next pieces in order, a chunk's worth of bytes at
         * most, so that what it maps stays within a chunk. */
        size_t pieces = 0;
        size_t bytes = 0;
        while (range < count && pieces < k_batch_pieces && bytes < LOUPE_CHUNK) {
            const size_t left = sizes[range] - done;
            const size_t room = LOUPE_CHUNK - bytes;
            const size_t take = left < room ? left : room;
            if (take > 0) {
                piece_data[pieces] = data[range] + done;
                piece_sizes[pieces] = take;
                piece_range[pieces] = range;
                ++pieces;
                bytes += take;
            }
            done += take;
            if (done == sizes[range]) {
                ++range;
                done = 0;
            }
        }
        zx_crc16_many(piece_data, piece_sizes, piece_crcs, pieces);
        for (size_t j = 0; j < pieces; ++j) {
            uint16_t &crc = crcs[piece_range[j]];
            crc = crc16_joined(crc, piece_crcs[j], piece_sizes[j]);
            tool_map_release(in.map, piece_data[j], piece_sizes[j]);
        }
    }
}

uint16_t chunked_crc16(const Input &in, const uint8_t *data, size_t size)
{
    uint16_t crc = 0;
    chunked_crc16_many(in, &data, &size, &crc, 1);
    return crc;
}

} // namespace loupe
