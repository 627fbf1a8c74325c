#ifndef STITCH_CRC_H
#define STITCH_CRC_H

#include <stddef.h>
#include <stdint.h>

/* CRC-16/XMODEM (poly 0x1021, init 0, no reflection, no final XOR) of
 * length bytes at data, four bits at a time from a 16-entry table. */
uint16_t stitch_crc16(const uint8_t *data, size_t length);

#endif
