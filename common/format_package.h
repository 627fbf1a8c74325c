// SPDX-License-Identifier: Apache-2.0
#ifndef FORMAT_PACKAGE_H
#define FORMAT_PACKAGE_H

/* The version-info package emberwrap writes, read back by loupe.
 *
 *   0            file header, 32 bytes, scrambled
 *   32           entry headers, 32 bytes each, each scrambled on its own
 *   32 * (N + 1) entry 0 data, 0xFF fill to the next multiple of 32
 *   ...          entry 1 data, 0xFF fill to the next multiple of 32
 *
 * Headers are scrambled with zx_scramble (header key, address 0). All fields
 * are little-endian; docs/formats.md describes the format for a loader. */

#include <stdint.h>

/* fixed: loaders read the package by these sizes, the fill byte and the address */
#define PACKAGE_HEADER_SIZE 32
#define PACKAGE_ENTRY_COUNT 2
#define PACKAGE_ALIGNMENT 32
#define PACKAGE_FILL_BYTE 0xFF
#define PACKAGE_SCRAMBLE_ADDRESS 0u
#define PACKAGE_DATA_START (PACKAGE_HEADER_SIZE * (PACKAGE_ENTRY_COUNT + 1))

/* File header: reserved(4) headerCrc(2) tableCrc(2) fileSize(4)
 * entryCount(4) reserved(16). headerCrc covers bytes 6..31 of the plain
 * header; tableCrc covers the entry headers as stored (scrambled). */
/* fixed: loaders read the file header at these offsets */
#define PACKAGE_FH_HEADER_CRC 4
#define PACKAGE_FH_TABLE_CRC 6
#define PACKAGE_FH_FILE_SIZE 8
#define PACKAGE_FH_ENTRY_COUNT 12
#define PACKAGE_FH_RESERVED_TAIL 16
#define PACKAGE_FH_CRC_START 6

/* Entry header: type(1) reserved(1) dataCrc(2) offset(4) length(4) index(4)
 * name(16, UTF-8, zero-filled; no terminator at 16 bytes). dataCrc covers the
 * data without its fill. */
/* fixed: loaders read the entry headers at these offsets */
#define PACKAGE_EH_TYPE 0
#define PACKAGE_EH_RESERVED 1
#define PACKAGE_EH_DATA_CRC 2
#define PACKAGE_EH_OFFSET 4
#define PACKAGE_EH_LENGTH 8
#define PACKAGE_EH_INDEX 12
#define PACKAGE_EH_NAME 16
#define PACKAGE_NAME_SIZE 16

/* The two entries, in this order. */
/* fixed: loaders find the entries by these types and names */
#define PACKAGE_VERSION_TYPE 0
#define PACKAGE_VERSION_NAME "version"
#define PACKAGE_EMBER_TYPE 1
#define PACKAGE_EMBER_NAME "ember"

/* A version-info file is at least 16 bytes long and starts with a
 * little-endian value of at least this. */
#define PACKAGE_MIN_VERSION_SIZE 16
#define PACKAGE_MIN_VERSION_MAGIC 0x0B5A1863u

/* The file header in its plain form; its reserved bytes are zero. */
struct PackageHeader {
    uint16_t header_crc;
    uint16_t table_crc;
    uint32_t file_size;
    uint32_t entry_count;
};

/* An entry header in its plain form. */
struct PackageEntry {
    uint8_t type;
    uint8_t reserved;
    uint16_t data_crc;
    uint32_t offset;
    uint32_t length;
    uint32_t index;
    uint8_t name[PACKAGE_NAME_SIZE]; /* zero-filled */
};

/* The plain headers, little-endian, into out[PACKAGE_HEADER_SIZE], and back
 * from plain[PACKAGE_HEADER_SIZE]. */
void package_encode_header(const struct PackageHeader *header, uint8_t out[PACKAGE_HEADER_SIZE]);
struct PackageHeader package_decode_header(const uint8_t *plain);
void package_encode_entry(const struct PackageEntry *entry, uint8_t out[PACKAGE_HEADER_SIZE]);
struct PackageEntry package_decode_entry(const uint8_t *plain);

/* The CRC that a plain file header's header_crc must hold: that of its bytes
 * PACKAGE_FH_CRC_START to the end. */
uint16_t package_header_crc(const uint8_t *plain);

/* Scrambles a stored header into its plain form, or back: the same call
 * does both. */
void package_scramble(uint16_t key, uint8_t header[PACKAGE_HEADER_SIZE]);

#endif
