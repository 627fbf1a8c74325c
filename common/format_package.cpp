// SPDX-License-Identifier: Apache-2.0
#include "format_package.h"

#include "format_bytes.h"
#include "zx_checksum.h"

#include <string.h>

void package_encode_header(const struct PackageHeader *header, uint8_t out[PACKAGE_HEADER_SIZE])
{
    // Bytes 0..3 and 16..31 have no field in the struct. Without the clearing they would keep
    // whatever out held, and 16..31 would carry that into the header CRC.
    memset(out, 0, PACKAGE_HEADER_SIZE);
    fmt_put_le16(out + PACKAGE_FH_HEADER_CRC, header->header_crc);
    fmt_put_le16(out + PACKAGE_FH_TABLE_CRC, header->table_crc);
    fmt_put_le32(out + PACKAGE_FH_FILE_SIZE, header->file_size);
    fmt_put_le32(out + PACKAGE_FH_ENTRY_COUNT, header->entry_count);
}

// The reserved bytes are dropped here, so a header decoded and encoded again has zeros there.
// Check the CRC on the plain bytes themselves.
struct PackageHeader package_decode_header(const uint8_t *plain)
{
    struct PackageHeader header;
    header.header_crc = fmt_get_le16(plain + PACKAGE_FH_HEADER_CRC);
    header.table_crc = fmt_get_le16(plain + PACKAGE_FH_TABLE_CRC);
    header.file_size = fmt_get_le32(plain + PACKAGE_FH_FILE_SIZE);
    header.entry_count = fmt_get_le32(plain + PACKAGE_FH_ENTRY_COUNT);
    return header;
}

// No clearing is needed: 1 + 1 + 2 + 4 + 4 + 4 + 16 bytes fill the whole header.
void package_encode_entry(const struct PackageEntry *entry, uint8_t out[PACKAGE_HEADER_SIZE])
{
    out[PACKAGE_EH_TYPE] = entry->type;
    out[PACKAGE_EH_RESERVED] = entry->reserved;
    fmt_put_le16(out + PACKAGE_EH_DATA_CRC, entry->data_crc);
    fmt_put_le32(out + PACKAGE_EH_OFFSET, entry->offset);
    fmt_put_le32(out + PACKAGE_EH_LENGTH, entry->length);
    fmt_put_le32(out + PACKAGE_EH_INDEX, entry->index);
    memcpy(out + PACKAGE_EH_NAME, entry->name, PACKAGE_NAME_SIZE);
}

struct PackageEntry package_decode_entry(const uint8_t *plain)
{
    struct PackageEntry entry;
    entry.type = plain[PACKAGE_EH_TYPE];
    entry.reserved = plain[PACKAGE_EH_RESERVED];
    entry.data_crc = fmt_get_le16(plain + PACKAGE_EH_DATA_CRC);
    entry.offset = fmt_get_le32(plain + PACKAGE_EH_OFFSET);
    entry.length = fmt_get_le32(plain + PACKAGE_EH_LENGTH);
    entry.index = fmt_get_le32(plain + PACKAGE_EH_INDEX);
    // A 16-byte name leaves no terminator, so entry.name must be read with its size as the bound.
    memcpy(entry.name, plain + PACKAGE_EH_NAME, PACKAGE_NAME_SIZE);
    return entry;
}

uint16_t package_header_crc(const uint8_t *plain)
{
    // Covers 32 - 6 = 26 bytes, table_crc among them, so that field must be final before this
    // runs, and scrambling comes after.
    return zx_crc16(plain + PACKAGE_FH_CRC_START, PACKAGE_HEADER_SIZE - PACKAGE_FH_CRC_START);
}

void package_scramble(uint16_t key, uint8_t header[PACKAGE_HEADER_SIZE])
{
    zx_scramble(key, header, PACKAGE_HEADER_SIZE, PACKAGE_SCRAMBLE_ADDRESS);
}
