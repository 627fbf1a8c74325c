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
         * most, so that what it maps stays within a chunk. Only its first
         * piece can continue a range begun in the batch before; that one
         * runs on from the range's CRC so far. */
        const size_t continued = done > 0 ? range : count;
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
        const size_t first = continued < count ? 1 : 0;
        if (first == 1)
            crcs[continued] = zx_crc16_update(crcs[continued], piece_data[0], piece_sizes[0]);
        zx_crc16_many(piece_data + first, piece_sizes + first, piece_crcs + first, pieces - first);
        for (size_t j = 0; j < pieces; ++j) {
            if (j >= first)
                crcs[piece_range[j]] = piece_crcs[j];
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
