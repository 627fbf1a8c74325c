// SPDX-License-Identifier: Apache-2.0
#ifndef FORMAT_BANKS_H
#define FORMAT_BANKS_H

/* The linked bank image stitch writes, read back by loupe: n headers of 16
 * bytes, then the banks' bytes back to back, with no fill. All fields are
 * little-endian; docs/formats.md describes the format for a loader.
 *
 * Header: count_or_number(2) length(2) base(4) offset(4) dataCrc(2)
 * headerCrc(2). count_or_number is n in the first header and k - 1 in the
 * header of bank k >= 1. offset is 16 * n for bank 0 and the previous
 * bank's offset plus its length after that. headerCrc covers bytes 0..13 as
 * stored. Neither CRC is ever 0 and no bank is empty. */

#include <stdint.h>

/* fixed: loaders read the headers at these sizes and offsets */
#define BANK_HEADER_SIZE 16
#define BANK_COUNT_OR_NUMBER 0
#define BANK_LENGTH 2
#define BANK_BASE 4
#define BANK_OFFSET 8
#define BANK_DATA_CRC 12
#define BANK_HEADER_CRC 14
#define BANK_HEADER_CRC_SPAN 14

/* What the 16-bit length and count fields can hold, and the 32-bit offset:
 * a bank starts within the first 4 GiB, the last one may end past it. */
#define BANK_MAX_LENGTH 65535u
#define BANK_MAX_COUNT 65535u
#define BANK_MAX_OFFSET 0xFFFFFFFFu
/* The largest linked image: its last bank starts at the largest offset. */
#define BANK_MAX_IMAGE ((uint64_t)BANK_MAX_OFFSET + BANK_MAX_LENGTH)

/* One 16-byte bank header. In the first header count_or_number is the
 * number of banks; in the header of bank k >= 1 it is k - 1. */
struct BankHeader {
    uint16_t count_or_number;
    uint16_t length;
    uint32_t base;
    uint32_t offset;
    uint16_t data_crc;
    uint16_t header_crc;
};

/* The header as stored, little-endian, into out[BANK_HEADER_SIZE]. */
void bank_encode_header(const struct BankHeader *header, uint8_t out[BANK_HEADER_SIZE]);
/* The header stored at p[BANK_HEADER_SIZE]. */
struct BankHeader bank_decode_header(const uint8_t *p);
/* The CRC that the header's header_crc field must hold: that of its first
 * 14 bytes as stored. */
uint16_t bank_header_crc(const uint8_t *p);

#endif
