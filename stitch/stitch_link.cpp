// SPDX-License-Identifier: Apache-2.0
#include "stitch_link.h"

#include "format_banks.h"
#include "zx_checksum.h"

int stitch_check_count(size_t count, struct ToolError *err)
{
    if (count <= BANK_MAX_COUNT)
        return STITCH_OK;
    return tool_fail(err, STITCH_FAILED, 0, "%zu banks given, a linked image holds at most %u", count,
                     BANK_MAX_COUNT);
}

int stitch_check_length(const char *name, uint64_t length, struct ToolError *err)
{
    if (length <= BANK_MAX_LENGTH)
        return STITCH_OK;
    return tool_fail(err, STITCH_FAILED, 0,
                     "bank file : %s is %llu bytes long, a bank holds at most %u bytes", name,
                     (unsigned long long)length, BANK_MAX_LENGTH);
}

/* a * b modulo the CRC's polynomial x^16 + 0x1021, both taken as
 * polynomials over GF(2) of degree below 16. */
static uint16_t crc_multiply(uint16_t a, uint16_t b)
{
    uint16_t product = 0;
    for (int bit = 15; bit >= 0; --bit) {
        product = (uint16_t)((product << 1) ^ ((product & 0x8000u) ? 0x1021u : 0u));
        if ((b >> bit) & 1u)
            product ^= a;
    }
    return product;
}

/* x^(8 * length) modulo the polynomial: what a CRC is multiplied by when
 * length bytes follow the bytes it is of. */
static uint16_t crc_shift_of(size_t length)
{
    uint16_t result = 1;
    uint16_t power = 0x0100; /* x^8: one byte */
    for (; length > 0; length >>= 1) {
        if (length & 1u)
            result = crc_multiply(result, power);
        power = crc_multiply(power, power);
    }
    return result;
}

/* A bank's CRC in up to this many pieces at once, each at least
 * CRC_PIECE_MIN bytes long: zx_crc16_many runs the pieces interleaved, and
 * their CRCs combine into the bank's. Init 0 and no final XOR make the CRC
 * linear: that of A followed by B is A's times x^(8 |B|), plus B's. */
enum { CRC_PIECES = 16, CRC_PIECE_MIN = 1024 };

static uint16_t bank_crc(const uint8_t *data, size_t length)
{
    size_t pieces = length / CRC_PIECE_MIN;
    if (pieces > CRC_PIECES)
        pieces = CRC_PIECES;
    if (pieces < 2)
        return zx_crc16(data, length);
    /* The first piece takes what does not divide evenly, so that every
     * piece after it has the same length and one shift serves them all. */
    const size_t piece = length / pieces;
    const uint8_t *starts[CRC_PIECES];
    size_t lengths[CRC_PIECES];
    uint16_t crcs[CRC_PIECES];
    starts[0] = data;
    lengths[0] = length - (pieces - 1) * piece;
    for (size_t i = 1; i < pieces; ++i) {
        starts[i] = starts[i - 1] + lengths[i - 1];
        lengths[i] = piece;
    }
    zx_crc16_many(starts, lengths, crcs, pieces);
    const uint16_t shift = crc_shift_of(piece);
    uint16_t crc = crcs[0];
    for (size_t i = 1; i < pieces; ++i)
        crc = (uint16_t)(crc_multiply(crc, shift) ^ crcs[i]);
    return crc;
}

/* The CRC as the format uses it: an empty range or a zero result is refused,
 * since a zero CRC field would be indistinguishable from a blank header. */
static int checked_crc(const uint8_t *data, size_t length, uint16_t *crc, struct ToolError *err)
{
    *crc = length > 0 ? bank_crc(data, length) : 0;
    if (*crc != 0)
        return STITCH_OK;
    /* fixed: build scripts compare this text */
    return tool_fail(err, STITCH_FAILED, 0, "crc == 0, abort");
}

int stitch_link_bank(const struct StitchBank *bank, size_t count, size_t k, uint64_t offset,
                     uint8_t out[BANK_HEADER_SIZE], struct ToolError *err)
{
    if (stitch_check_length(bank->name, bank->length, err) != STITCH_OK)
        return STITCH_FAILED;
    if (offset > BANK_MAX_OFFSET)
        return tool_fail(err, STITCH_FAILED, 0,
                         "bank file : %s would start at offset %llu, past the largest a 32-bit offset holds "
                         "(%lu)",
                         bank->name, (unsigned long long)offset, (unsigned long)BANK_MAX_OFFSET);
    struct BankHeader header;
    /* fixed: loaders read the count in the first header and k - 1, not k, in bank k's */
    header.count_or_number = (uint16_t)(k == 0 ? count : k - 1);
    header.length = (uint16_t)bank->length;
    header.base = bank->base;
    header.offset = (uint32_t)offset;
    header.header_crc = 0;
    if (checked_crc(bank->data, bank->length, &header.data_crc, err) != STITCH_OK)
        return STITCH_FAILED;
    bank_encode_header(&header, out);
    if (checked_crc(out, BANK_HEADER_CRC_SPAN, &header.header_crc, err) != STITCH_OK)
        return STITCH_FAILED;
    bank_encode_header(&header, out);
    return STITCH_OK;
}

int stitch_link_start(struct StitchLinker *linker, size_t count, uint8_t *headers, struct ToolError *err)
{
    linker->count = count;
    linker->linked = 0;
    linker->offset = (uint64_t)count * BANK_HEADER_SIZE;
    linker->headers = headers;
    return stitch_check_count(count, err);
}

int stitch_link_next(struct StitchLinker *linker, const struct StitchBank *bank, struct ToolError *err)
{
    const size_t k = linker->linked;
    if (stitch_link_bank(bank, linker->count, k, linker->offset, linker->headers + k * BANK_HEADER_SIZE, err)
        != STITCH_OK)
        return STITCH_FAILED;
    linker->offset += bank->length;
    linker->linked = k + 1;
    return STITCH_OK;
}

int stitch_link(const struct StitchBank *banks, size_t count, uint8_t *headers, struct ToolError *err)
{
    struct StitchLinker linker;
    int status = stitch_link_start(&linker, count, headers, err);
    for (size_t k = 0; status == STITCH_OK && k < count; ++k)
        status = stitch_link_next(&linker, &banks[k], err);
    return status;
}
