// SPDX-License-Identifier: Apache-2.0
#include "format_packed.h"

#include "format_bytes.h"

// Converts the header between struct and stored bytes one field at a time, so host byte order and
// struct layout never reach the file; both directions share the same offsets.
void packed_encode_header(const struct PackHeader *header, uint8_t out[PACKED_HEADER_SIZE])
{
    fmt_put_le32(out + PACKED_DICT_SIZE, header->dict_size);
    fmt_put_le32(out + PACKED_DICT_ADDR, header->dict_addr);
    fmt_put_le32(out + PACKED_LOAD_ADDR, header->load_addr);
    fmt_put_le32(out + PACKED_UNCOMPRESSED_SIZE, header->uncompressed_size);
}

// Needs 16 readable bytes at p and returns the fields unchecked.
struct PackHeader packed_decode_header(const uint8_t *p)
{
    struct PackHeader header;
    header.dict_size = fmt_get_le32(p + PACKED_DICT_SIZE);
    header.dict_addr = fmt_get_le32(p + PACKED_DICT_ADDR);
    header.load_addr = fmt_get_le32(p + PACKED_LOAD_ADDR);
    header.uncompressed_size = fmt_get_le32(p + PACKED_UNCOMPRESSED_SIZE);
    return header;
}
