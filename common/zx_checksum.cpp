// SPDX-License-Identifier: Apache-2.0
#include "zx_checksum.h"

#define ZX_CRC_POLYNOMIAL 0x1021u
#define ZX_SCRAMBLE_RUN 32u

uint16_t zx_crc16(const uint8_t *data, size_t length)
{
    return zx_crc16_update(0, data, length);
}

uint16_t zx_crc16_update(uint16_t crc, const uint8_t *data, size_t length)
{
    /* Nibble table kept in this frame: 32 bytes, no global state, no set-up. */
    uint16_t table[16];
    for (uint16_t i = 0; i < 16; ++i)
        table[i] = (uint16_t)(i * ZX_CRC_POLYNOMIAL);

    /* Both nibbles of a byte, high first, but with both indices known before
     * either table load: T[i] >> 12 == i, so the second index follows from
     * the first without waiting for T[i1]. Same result as two nibble steps. */
    for (size_t i = 0; i < length; ++i) {
        const unsigned i1 = (unsigned)(crc >> 12) ^ (data[i] >> 4);
        const unsigned i2 = ((unsigned)(crc >> 8) ^ i1 ^ (data[i] & 0x0Fu)) & 0x0Fu;
        crc = (uint16_t)((crc << 8) ^ (table[i1] << 4) ^ table[i2]);
    }
    return crc;
}

void zx_crc16_many(const uint8_t *const *data, const size_t *lengths, uint16_t *crcs, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        crcs[i] = zx_crc16(data[i], lengths[i]);
}

int zx_crc16_set_path(enum ZxCrcPath path)
{
    return path == ZX_CRC_PATH_AUTO || path == ZX_CRC_PATH_SCALAR ? 0 : -1;
}

const char *zx_crc16_path_name(void)
{
    return "scalar";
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
