// SPDX-License-Identifier: Apache-2.0
/* Long passes over the input in chunks, each given back once it is used
 * when the input is mapped. */
#include "loupe.h"

#include "zx_checksum.h"

namespace loupe
{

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

static void crc_piece(void *ctx, const uint8_t *p, size_t n)
{
    uint16_t *crc = (uint16_t *)ctx;
    *crc = zx_crc16_update(*crc, p, n);
}

uint16_t chunked_crc16(const Input &in, const uint8_t *data, size_t size)
{
    uint16_t crc = 0;
    for_each_chunk(in, data, size, crc_piece, &crc);
    return crc;
}

} // namespace loupe
