// SPDX-License-Identifier: Apache-2.0
#include "format_banks.h"

#include "format_bytes.h"
#include "zx_checksum.h"

// Stores header_crc as given and does not compute it. The six fields fill all 16 bytes, so out
// needs no clearing first.
void bank_encode_header(const struct BankHeader *header, uint8_t out[BANK_HEADER_SIZE])
{
    fmt_put_le16(out + BANK_COUNT_OR_NUMBER, header->count_or_number);
    fmt_put_le16(out + BANK_LENGTH, header->length);
    fmt_put_le32(out + BANK_BASE, header->base);
    fmt_put_le32(out + BANK_OFFSET, header->offset);
    fmt_put_le16(out + BANK_DATA_CRC, header->data_crc);
    fmt_put_le16(out + BANK_HEADER_CRC, header->header_crc);
}

// Checks nothing: the caller compares the CRCs and ranges. Fields are put together byte by byte,
// so p needs no alignment.
struct BankHeader bank_decode_header(const uint8_t *p)
{
    struct BankHeader header;
    header.count_or_number = fmt_get_le16(p + BANK_COUNT_OR_NUMBER);
    header.length = fmt_get_le16(p + BANK_LENGTH);
    header.base = fmt_get_le32(p + BANK_BASE);
    header.offset = fmt_get_le32(p + BANK_OFFSET);
    header.data_crc = fmt_get_le16(p + BANK_DATA_CRC);
    header.header_crc = fmt_get_le16(p + BANK_HEADER_CRC);
    return header;
}

// The span stops just before the CRC field, so its content there does not matter.
uint16_t bank_header_crc(const uint8_t *p)
{
    return zx_crc16(p, BANK_HEADER_CRC_SPAN);
}
