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

/* The CRC as the format uses it: an empty range or a zero result is refused,
 * since a zero CRC field would be indistinguishable from a blank header. */
static int checked_crc(const uint8_t *data, size_t length, uint16_t *crc, struct ToolError *err)
{
    *crc = length > 0 ? zx_crc16(data, length) : 0;
    // A bank of no bytes therefore ends here too, with the same text as a real CRC that happens to
    // be 0.
    if (*crc != 0)
        return STITCH_OK;
    /* fixed: build scripts compare this text */
    return tool_fail(err, STITCH_FAILED, 0, "crc == 0, abort");
}

// Fills the header in two passes, because its own CRC is taken over its encoded bytes. A failure
// can leave out partly prepared, so its contents count only on STITCH_OK. With three banks,
// count_or_number comes out as 3, 0 and 1.
int stitch_link_bank(const struct StitchBank *bank, size_t count, size_t k, uint64_t offset,
                     uint8_t out[BANK_HEADER_SIZE], struct ToolError *err)
{
    if (stitch_check_length(bank->name, bank->length, err) != STITCH_OK)
        return STITCH_FAILED;
    // Only the bank's start has to fit; its end may lie beyond, and then the next bank is the one
    // refused.
    if (offset > BANK_MAX_OFFSET)
        return tool_fail(err, STITCH_FAILED, 0,
                         "bank file : %s would start at offset %llu, past the largest a 32-bit offset holds "
                         "(%lu)",
                         bank->name, (unsigned long long)offset, (unsigned long)BANK_MAX_OFFSET);
    struct BankHeader header;
    /* fixed: loaders read the count in the first header and k - 1, not k, in bank k's */
    header.count_or_number = (uint16_t)(k == 0 ? count : k - 1);
    // The length and offset checks have to come before these casts, which would drop high bits
    // silently.
    header.length = (uint16_t)bank->length;
    header.base = bank->base;
    header.offset = (uint32_t)offset;
    header.header_crc = 0;
    if (checked_crc(bank->data, bank->length, &header.data_crc, err) != STITCH_OK)
        return STITCH_FAILED;
    // The data CRC must be in place before this encoding, since the header CRC is computed from
    // these bytes; the second encoding then adds that CRC.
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
    // Bank bytes start right after the whole header table. The sum is kept in 64 bits so that it
    // can pass the 32-bit limit and be refused instead of wrapping.
    linker->offset = (uint64_t)count * BANK_HEADER_SIZE;
    linker->headers = headers;
    return stitch_check_count(count, err);
}

int stitch_link_next(struct StitchLinker *linker, const struct StitchBank *bank, struct ToolError *err)
{
    // The linker moves on only after success. The headers pointer is read afresh on each call, so
    // a caller whose buffer moved can update it between banks.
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
    // A count of 0 passes the check, runs no step and returns STITCH_OK with headers untouched.
    for (size_t k = 0; status == STITCH_OK && k < count; ++k)
        status = stitch_link_next(&linker, &banks[k], err);
    return status;
}
