/*
 * Each call builds its own table and starts from zero, so calls share no state and an empty range
 * gives 0.
 */
#include "stitch_crc.h"

uint16_t stitch_crc16(const uint8_t *data, size_t length)
{
    uint16_t table[16];
    // For i below 16 the copies of i at bits 12, 5 and 0 never overlap, so plain multiplication
    // equals the carry-less product.
    for (uint16_t i = 0; i < 16; ++i)
        table[i] = (uint16_t)(i * 0x1021);

    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc = (uint16_t)((crc << 4) ^ table[(crc >> 12) ^ (data[i] >> 4)]);
        crc = (uint16_t)((crc << 4) ^ table[(crc >> 12) ^ (data[i] & 0x0F)]);
    }
    return crc;
}
