#include "stitch_link.h"

#include "format_bytes.h"
#include "tool_io.h"
#include "zx_checksum.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static enum StitchStatus fail(struct StitchError *err, enum StitchStatus status, const char *format, ...)
{
    err->errnum = errno;
    err->status = status;
    va_list args;
    va_start(args, format);
    vsnprintf(err->message, sizeof err->message, format, args);
    va_end(args);
    return status;
}

void stitch_encode_header(const struct BankHeader *header, uint8_t out[BANK_HEADER_SIZE])
{
    fmt_put_le16(out + BANK_COUNT_OR_NUMBER, header->count_or_number);
    fmt_put_le16(out + BANK_LENGTH, header->length);
    fmt_put_le32(out + BANK_BASE, header->base);
    fmt_put_le32(out + BANK_OFFSET, header->offset);
    fmt_put_le16(out + BANK_DATA_CRC, header->data_crc);
    fmt_put_le16(out + BANK_HEADER_CRC, header->header_crc);
}

/* The CRC as the format uses it: an empty range or a zero result is refused,
 * since a zero CRC field would be indistinguishable from a blank header. */
static enum StitchStatus checked_crc(const uint8_t *data, size_t length, uint16_t *crc,
                                     struct StitchError *err)
{
    if (length == 0)
        return fail(err, STITCH_FAILED, "crc == 0, abort");
    *crc = zx_crc16(data, length);
    if (*crc == 0)
        return fail(err, STITCH_FAILED, "crc == 0, abort");
    return STITCH_OK;
}

static enum StitchStatus read_bank(struct BankInput *bank, struct StitchError *err)
{
    FILE *file = tool_open_input(bank->path);
    /* A folder does not open as a file on every system: the same refusal. */
    if (file == NULL && errno == EISDIR)
        return fail(err, STITCH_FAILED, "bank file : %s %s", bank->path, tool_input_size_problem(EISDIR));
    if (file == NULL)
        return fail(err, STITCH_OPEN_FAILED, "%s", bank->path);

    enum StitchStatus status = STITCH_OK;
    uint64_t size = 0;
    if (tool_input_size(file, &size) != 0) {
        status = fail(err, STITCH_FAILED, "bank file : %s %s", bank->path, tool_input_size_problem(errno));
    } else if (size > BANK_MAX_LENGTH) {
        status = fail(err, STITCH_FAILED, "bank file : %s is %llu bytes long, a bank holds at most %u bytes",
                      bank->path, (unsigned long long)size, BANK_MAX_LENGTH);
    } else {
        bank->length = (uint32_t)size;
        const int read = tool_read_exact(file, bank->length, &bank->contents);
        if (read == TOOL_READ_NO_MEMORY)
            status = fail(err, STITCH_FAILED, "out of memory reading %s", bank->path);
        else if (read != 0)
            status = fail(err, STITCH_FAILED, "read file : %s failed", bank->path);
    }
    fclose(file);
    return status;
}

static enum StitchStatus make_header(const struct BankInput *banks, size_t count, size_t k,
                                     uint8_t out[BANK_HEADER_SIZE], struct StitchError *err)
{
    struct BankHeader header = {0, 0, 0, 0, 0, 0};
    header.count_or_number = (uint16_t)(k == 0 ? count : k - 1);
    header.length = (uint16_t)banks[k].length;
    header.base = banks[k].base;
    header.offset = banks[k].offset;
    if (checked_crc(banks[k].contents, banks[k].length, &header.data_crc, err) != STITCH_OK)
        return err->status;
    stitch_encode_header(&header, out);
    if (checked_crc(out, BANK_HEADER_CRC_SPAN, &header.header_crc, err) != STITCH_OK)
        return err->status;
    fmt_put_le16(out + BANK_HEADER_CRC, header.header_crc);
    return STITCH_OK;
}

static enum StitchStatus write_image(FILE *file, const char *path, const uint8_t *headers,
                                     const struct BankInput *banks, size_t count, struct StitchError *err)
{
    for (size_t k = 0; k < count; ++k) {
        if (fwrite(headers + k * BANK_HEADER_SIZE, 1, BANK_HEADER_SIZE, file) != BANK_HEADER_SIZE)
            return fail(err, STITCH_FAILED, "write file header : %s failed", path);
    }
    for (size_t k = 0; k < count; ++k) {
        if (fwrite(banks[k].contents, 1, banks[k].length, file) != banks[k].length)
            return fail(err, STITCH_FAILED, "write file content : %s failed", path);
    }
    return STITCH_OK;
}

/* Writes the linked image by the output rule of tool_io: an existing image
 * keeps its bytes unless the new one is complete. */
static enum StitchStatus write_output(const char *path, const uint8_t *headers, const struct BankInput *banks,
                                      size_t count, struct StitchError *err)
{
    struct ToolOutput out;
    if (tool_output_open(&out, path, 0) != 0)
        return fail(err, STITCH_FAILED, "open file :%s failed", path);

    const enum StitchStatus status = write_image(out.file, path, headers, banks, count, err);
    if (status != STITCH_OK) {
        tool_output_discard(&out);
        return status;
    }
    switch (tool_output_commit(&out)) {
    case TOOL_COMMIT_OK:
        return STITCH_OK;
    case TOOL_COMMIT_WRITE_FAILED:
        return fail(err, STITCH_FAILED, "write file content : %s failed", path);
    case TOOL_COMMIT_REPLACE_FAILED:
        break;
    }
    return fail(err, STITCH_FAILED, "replace file : %s failed", path);
}

static void free_banks(struct BankInput *banks, size_t count)
{
    for (size_t k = 0; k < count; ++k)
        free(banks[k].contents);
    free(banks);
}

static enum StitchStatus link_banks(struct BankInput *banks, size_t count, const char *out_path,
                                    struct StitchError *err)
{
    uint8_t *headers = (uint8_t *)malloc(count * BANK_HEADER_SIZE);
    if (headers == NULL)
        return fail(err, STITCH_FAILED, "out of memory");

    enum StitchStatus status = STITCH_OK;
    uint64_t offset = (uint64_t)count * BANK_HEADER_SIZE;
    for (size_t k = 0; k < count && status == STITCH_OK; ++k) {
        status = read_bank(&banks[k], err);
        if (status == STITCH_OK && offset > 0xFFFFFFFFull) /* offsets are 32-bit fields */
            status = fail(err, STITCH_FAILED, "linked image exceeds 4 GiB at bank file : %s", banks[k].path);
        if (status != STITCH_OK)
            break;
        banks[k].offset = (uint32_t)offset;
        offset += banks[k].length;
        status = make_header(banks, count, k, headers + k * BANK_HEADER_SIZE, err);
    }
    if (status == STITCH_OK)
        status = write_output(out_path, headers, banks, count, err);
    free(headers);
    return status;
}

enum StitchStatus stitch_run(int argc, char **argv, struct StitchError *err)
{
    err->status = STITCH_OK;
    err->message[0] = '\0';
    if (argc < 4 || argc % 2 != 0)
        return fail(err, STITCH_FAILED, "usage: stitch base_addr0 in_file_path0 <...> out_file_path");

    const size_t count = (size_t)(argc - 2) / 2;
    if (count > BANK_MAX_COUNT)
        return fail(err, STITCH_FAILED, "%zu banks given, a linked image holds at most %u", count,
                    BANK_MAX_COUNT);

    struct BankInput *banks = (struct BankInput *)calloc(count, sizeof *banks);
    if (banks == NULL)
        return fail(err, STITCH_FAILED, "out of memory");
    for (size_t k = 0; k < count; ++k) {
        const char *text = argv[1 + 2 * k];
        banks[k].path = argv[2 + 2 * k];
        if (!tool_parse_u32(text, &banks[k].base)) {
            free_banks(banks, count);
            return fail(err, STITCH_FAILED, "base address \"%s\" is not an unsigned 32-bit number", text);
        }
    }

    const enum StitchStatus status = link_banks(banks, count, argv[argc - 1], err);
    free_banks(banks, count);
    return status;
}
