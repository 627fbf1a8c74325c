#include "stitch_link.h"

#include "stitch_crc.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <process.h>
#define stitch_getpid _getpid
#else
#include <unistd.h>
#define stitch_getpid getpid
#endif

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

int stitch_parse_u32(const char *text, uint32_t *value)
{
    const char *p = text;
    while (isspace((unsigned char)*p))
        ++p;
    int negative = 0;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    /* strtoull would take a second sign or more blanks here: refuse them. */
    if (!isdigit((unsigned char)*p))
        return 0;
    errno = 0;
    char *end = NULL;
    const unsigned long long magnitude = strtoull(p, &end, 0);
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull)
        return 0;
    const uint32_t low = (uint32_t)magnitude;
    *value = negative ? (uint32_t)(0u - low) : low;
    return 1;
}

static void put_le16(uint8_t *out, uint16_t v)
{
    out[0] = (uint8_t)v;
    out[1] = (uint8_t)(v >> 8);
}

static void put_le32(uint8_t *out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = (uint8_t)(v >> (8 * i));
}

void stitch_encode_header(const struct BankHeader *header, uint8_t out[STITCH_HEADER_SIZE])
{
    put_le16(out + 0, header->count_or_number);
    put_le16(out + 2, header->length);
    put_le32(out + 4, header->base);
    put_le32(out + 8, header->offset);
    put_le16(out + 12, header->data_crc);
    put_le16(out + 14, header->header_crc);
}

/* The CRC as the format uses it: an empty range or a zero result is refused,
 * since a zero CRC field would be indistinguishable from a blank header. */
static enum StitchStatus checked_crc(const uint8_t *data, size_t length, uint16_t *crc, struct StitchError *err)
{
    if (length == 0)
        return fail(err, STITCH_FAILED, "crc == 0, abort");
    *crc = stitch_crc16(data, length);
    if (*crc == 0)
        return fail(err, STITCH_FAILED, "crc == 0, abort");
    return STITCH_OK;
}

static enum StitchStatus read_bank(struct BankInput *bank, struct StitchError *err)
{
    FILE *file = fopen(bank->path, "rb");
    if (file == NULL)
        return fail(err, STITCH_OPEN_FAILED, "%s", bank->path);

    enum StitchStatus status = STITCH_OK;
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0)
        size = ftell(file);
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0) {
        status = fail(err, STITCH_FAILED, "read file : %s failed", bank->path);
    } else if ((unsigned long)size > STITCH_MAX_BANK_LENGTH) {
        status = fail(err, STITCH_FAILED, "bank file : %s is %ld bytes long, a bank holds at most %u bytes",
                      bank->path, size, STITCH_MAX_BANK_LENGTH);
    } else {
        bank->length = (uint32_t)size;
        bank->contents = (uint8_t *)malloc(bank->length ? bank->length : 1);
        if (bank->contents == NULL)
            status = fail(err, STITCH_FAILED, "out of memory reading %s", bank->path);
        else if (fread(bank->contents, 1, bank->length, file) != bank->length)
            status = fail(err, STITCH_FAILED, "read file : %s failed", bank->path);
    }
    fclose(file);
    return status;
}

static enum StitchStatus make_header(const struct BankInput *banks, size_t count, size_t k,
                                     uint8_t out[STITCH_HEADER_SIZE], struct StitchError *err)
{
    struct BankHeader header = {0, 0, 0, 0, 0, 0};
    header.count_or_number = (uint16_t)(k == 0 ? count : k - 1);
    header.length = (uint16_t)banks[k].length;
    header.base = banks[k].base;
    header.offset = banks[k].offset;
    if (checked_crc(banks[k].contents, banks[k].length, &header.data_crc, err) != STITCH_OK)
        return err->status;
    stitch_encode_header(&header, out);
    if (checked_crc(out, STITCH_HEADER_SIZE - 2, &header.header_crc, err) != STITCH_OK)
        return err->status;
    put_le16(out + 14, header.header_crc);
    return STITCH_OK;
}

static int is_device_or_pipe(const char *path)
{
    struct stat info;
    if (stat(path, &info) != 0)
        return 0;
#ifdef _WIN32
    return (info.st_mode & _S_IFMT) != _S_IFREG && (info.st_mode & _S_IFMT) != _S_IFDIR;
#else
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
#endif
}

/* Creates a new file beside path for the linked image; its name goes to tmp. */
static FILE *create_temp_beside(const char *path, char *tmp, size_t tmp_size)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        snprintf(tmp, tmp_size, "%s.stitch-%ld-%u.tmp", path, (long)stitch_getpid(), attempt);
        FILE *file = fopen(tmp, "wbx");
        if (file != NULL || errno != EEXIST)
            return file;
    }
    return NULL;
}

static int replace_file(const char *tmp, const char *path)
{
#ifdef _WIN32
    remove(path); /* rename does not replace on Windows */
#endif
    return rename(tmp, path);
}

static enum StitchStatus write_image(FILE *file, const char *path, const uint8_t *headers,
                                     const struct BankInput *banks, size_t count, struct StitchError *err)
{
    for (size_t k = 0; k < count; ++k) {
        if (fwrite(headers + k * STITCH_HEADER_SIZE, 1, STITCH_HEADER_SIZE, file) != STITCH_HEADER_SIZE)
            return fail(err, STITCH_FAILED, "write file header : %s failed", path);
    }
    for (size_t k = 0; k < count; ++k) {
        if (fwrite(banks[k].contents, 1, banks[k].length, file) != banks[k].length)
            return fail(err, STITCH_FAILED, "write file content : %s failed", path);
    }
    return STITCH_OK;
}

/* Writes the image to a temporary file and renames it over path only once
 * every byte is written and the close succeeded; a device or pipe is
 * written directly and unbuffered, so its errors show at the failing write. */
static enum StitchStatus write_output(const char *path, const uint8_t *headers, const struct BankInput *banks,
                                      size_t count, struct StitchError *err)
{
    const int direct = is_device_or_pipe(path);
    char tmp[4096];
    FILE *file = direct ? fopen(path, "wb") : create_temp_beside(path, tmp, sizeof tmp);
    if (file == NULL)
        return fail(err, STITCH_FAILED, "open file :%s failed", path);
    if (direct)
        setvbuf(file, NULL, _IONBF, 0);

    enum StitchStatus status = write_image(file, path, headers, banks, count, err);
    if (fclose(file) != 0 && status == STITCH_OK)
        status = fail(err, STITCH_FAILED, "write file content : %s failed", path);
    if (direct)
        return status;
    if (status == STITCH_OK && replace_file(tmp, path) != 0)
        status = fail(err, STITCH_FAILED, "replace file : %s failed", path);
    if (status != STITCH_OK)
        remove(tmp);
    return status;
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
    uint8_t *headers = (uint8_t *)malloc(count * STITCH_HEADER_SIZE);
    if (headers == NULL)
        return fail(err, STITCH_FAILED, "out of memory");

    enum StitchStatus status = STITCH_OK;
    uint64_t offset = (uint64_t)count * STITCH_HEADER_SIZE;
    for (size_t k = 0; k < count && status == STITCH_OK; ++k) {
        status = read_bank(&banks[k], err);
        if (status == STITCH_OK && offset > 0xFFFFFFFFull) /* offsets are 32-bit fields */
            status = fail(err, STITCH_FAILED, "linked image exceeds 4 GiB at bank file : %s", banks[k].path);
        if (status != STITCH_OK)
            break;
        banks[k].offset = (uint32_t)offset;
        offset += banks[k].length;
        status = make_header(banks, count, k, headers + k * STITCH_HEADER_SIZE, err);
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
    if (count > STITCH_MAX_BANKS)
        return fail(err, STITCH_FAILED, "%zu banks given, a linked image holds at most %u", count, STITCH_MAX_BANKS);

    struct BankInput *banks = (struct BankInput *)calloc(count, sizeof *banks);
    if (banks == NULL)
        return fail(err, STITCH_FAILED, "out of memory");
    for (size_t k = 0; k < count; ++k) {
        const char *text = argv[1 + 2 * k];
        banks[k].path = argv[2 + 2 * k];
        if (!stitch_parse_u32(text, &banks[k].base)) {
            free_banks(banks, count);
            return fail(err, STITCH_FAILED, "base address \"%s\" is not an unsigned 32-bit number", text);
        }
    }

    const enum StitchStatus status = link_banks(banks, count, argv[argc - 1], err);
    free_banks(banks, count);
    return status;
}
