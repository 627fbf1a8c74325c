#include "squeezer_pack.h"

#include <lz4.h>
#include <lz4hc.h>

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <process.h>
#define squeezer_getpid _getpid
#else
#include <unistd.h>
#define squeezer_getpid getpid
#endif

enum { ARG_IN = 1, ARG_OUT, ARG_RUN_ADDR, ARG_LOAD_ADDR, ARG_DICT, ARG_DICT_ADDR, ARG_COUNT };

static enum SqueezerStatus fail(struct SqueezerResult *result, enum SqueezerStatus status, const char *format, ...)
{
    result->errnum = errno;
    result->status = status;
    va_list args;
    va_start(args, format);
    vsnprintf(result->message, sizeof result->message, format, args);
    va_end(args);
    return status;
}

int squeezer_parse_u32(const char *text, uint32_t *value)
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

void squeezer_encode_header(const struct PackHeader *header, uint8_t out[SQUEEZER_HEADER_SIZE])
{
    const uint32_t fields[4] = {header->dict_size, header->dict_addr, header->load_addr,
                                header->uncompressed_size};
    for (int f = 0; f < 4; ++f) {
        for (int i = 0; i < 4; ++i)
            out[4 * f + i] = (uint8_t)(fields[f] >> (8 * i));
    }
}

double squeezer_ratio(uint32_t compressed, uint32_t uncompressed)
{
    return uncompressed == 0 ? 0.0 : (double)compressed / (double)uncompressed * 100.0;
}

/* Measures an open file by seeking to its end. Returns -1 when it cannot be
 * measured (a directory, a pipe). */
static long long file_length(FILE *file)
{
    if (fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long size = ftell(file);
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

/* Reads length bytes of an open file into a new buffer (*data, owned by the
 * caller). Returns 0, or -1 on a short read or no memory. */
static int read_all(FILE *file, size_t length, uint8_t **data)
{
    *data = (uint8_t *)malloc(length ? length : 1);
    if (*data == NULL)
        return -1;
    return fread(*data, 1, length, file) == length ? 0 : -1;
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

static FILE *create_temp_beside(const char *path, char *tmp, size_t tmp_size)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        snprintf(tmp, tmp_size, "%s.squeezer-%ld-%u.tmp", path, (long)squeezer_getpid(), attempt);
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

/* Writes header and block to a temporary file renamed over path once complete;
 * a device or pipe is written directly and unbuffered. */
static enum SqueezerStatus write_output(const char *path, const uint8_t *header, const char *block,
                                        size_t block_size, struct SqueezerResult *result)
{
    const int direct = is_device_or_pipe(path);
    char tmp[4096];
    FILE *file = direct ? fopen(path, "wb") : create_temp_beside(path, tmp, sizeof tmp);
    if (file == NULL)
        return fail(result, SQUEEZER_PERROR, "%s", path);
    if (direct)
        setvbuf(file, NULL, _IONBF, 0);

    enum SqueezerStatus status = SQUEEZER_OK;
    if (fwrite(header, 1, SQUEEZER_HEADER_SIZE, file) != SQUEEZER_HEADER_SIZE
        || fwrite(block, 1, block_size, file) != block_size)
        status = fail(result, SQUEEZER_PERROR, "write %s", path);
    if (fclose(file) != 0 && status == SQUEEZER_OK)
        status = fail(result, SQUEEZER_PERROR, "close %s", path);
    if (direct)
        return status;
    if (status == SQUEEZER_OK && replace_file(tmp, path) != 0)
        status = fail(result, SQUEEZER_PERROR, "rename %s to %s", tmp, path);
    if (status != SQUEEZER_OK)
        remove(tmp);
    return status;
}

/* Opens and reads the dictionary if it opens; a dictionary that does not
 * open is no error and leaves size and address 0. */
static enum SqueezerStatus load_dictionary(const char *path, const char *addr_text, struct PackHeader *header,
                                           uint8_t **dict, struct SqueezerResult *result)
{
    FILE *file = fopen(path, "rb");
    if (file == NULL)
        return SQUEEZER_OK;

    enum SqueezerStatus status = SQUEEZER_OK;
    const long long length = file_length(file);
    if (length < 0)
        status = fail(result, SQUEEZER_FAILED, "cannot read dictionary %s", path);
    else if (length > INT_MAX)
        status = fail(result, SQUEEZER_FAILED, "dictionary %s is %lld bytes long, at most %d are supported",
                      path, length, INT_MAX);
    else if (!squeezer_parse_u32(addr_text, &header->dict_addr))
        status = fail(result, SQUEEZER_FAILED, "dict_addr \"%s\" is not an unsigned 32-bit number", addr_text);
    else if (read_all(file, (size_t)length, dict) != 0)
        status = fail(result, SQUEEZER_FAILED, "short read of dictionary %s", path);
    else
        header->dict_size = (uint32_t)length;
    fclose(file);
    return status;
}

static enum SqueezerStatus read_input(FILE *file, const char *path, struct PackHeader *header, uint8_t **input,
                                      struct SqueezerResult *result)
{
    const long long length = file_length(file);
    if (length < 0)
        return fail(result, SQUEEZER_FAILED, "cannot read input %s", path);
    if (length > LZ4_MAX_INPUT_SIZE)
        return fail(result, SQUEEZER_FAILED, "input %s is %lld bytes long, LZ4 takes at most %d", path, length,
                    LZ4_MAX_INPUT_SIZE);
    if (read_all(file, (size_t)length, input) != 0)
        return fail(result, SQUEEZER_FAILED, "short read of input %s", path);
    header->uncompressed_size = (uint32_t)length;
    return SQUEEZER_OK;
}

/* One LZ4 HC block at the default level, primed with the dictionary when
 * there is one. Returns the block size, or 0 on failure. */
static int compress_block(const uint8_t *input, int input_size, const uint8_t *dict, int dict_size, char *out,
                          int capacity)
{
    LZ4_streamHC_t *stream = LZ4_createStreamHC();
    if (stream == NULL)
        return 0;
    LZ4_resetStreamHC_fast(stream, LZ4HC_CLEVEL_DEFAULT);
    if (dict_size > 0)
        LZ4_loadDictHC(stream, (const char *)dict, dict_size);
    const int size = LZ4_compress_HC_continue(stream, (const char *)input, out, input_size, capacity);
    LZ4_freeStreamHC(stream);
    return size;
}

static enum SqueezerStatus pack(FILE *input_file, char **argv, struct PackHeader *header, uint8_t **dict,
                                uint8_t **input, char **block, struct SqueezerResult *result)
{
    enum SqueezerStatus status = load_dictionary(argv[ARG_DICT], argv[ARG_DICT_ADDR], header, dict, result);
    if (status == SQUEEZER_OK)
        status = read_input(input_file, argv[ARG_IN], header, input, result);
    if (status != SQUEEZER_OK)
        return status;

    const int input_size = (int)header->uncompressed_size;
    const int capacity = LZ4_compressBound(input_size);
    *block = (char *)malloc((size_t)capacity);
    if (*block == NULL)
        return fail(result, SQUEEZER_FAILED, "out of memory for %d bytes", capacity);
    const int block_size = compress_block(*input, input_size, *dict, (int)header->dict_size, *block, capacity);
    if (block_size <= 0)
        return fail(result, SQUEEZER_FAILED, "LZ4 compression of %s failed", argv[ARG_IN]);

    uint8_t encoded[SQUEEZER_HEADER_SIZE];
    squeezer_encode_header(header, encoded);
    status = write_output(argv[ARG_OUT], encoded, *block, (size_t)block_size, result);
    result->uncompressed_size = header->uncompressed_size;
    result->compressed_size = (uint32_t)block_size;
    result->dict_size = header->dict_size;
    return status;
}

enum SqueezerStatus squeezer_run(int argc, char **argv, struct SqueezerResult *result)
{
    result->status = SQUEEZER_OK;
    result->message[0] = '\0';
    if (argc != ARG_COUNT)
        return result->status = SQUEEZER_USAGE;

    struct PackHeader header = {0, 0, 0, 0};
    if (!squeezer_parse_u32(argv[ARG_LOAD_ADDR], &header.load_addr))
        return fail(result, SQUEEZER_FAILED, "load_addr \"%s\" is not an unsigned 32-bit number",
                    argv[ARG_LOAD_ADDR]);

    FILE *input_file = fopen(argv[ARG_IN], "rb");
    if (input_file == NULL)
        return fail(result, SQUEEZER_INPUT_OPEN, "%s", argv[ARG_IN]);

    uint8_t *dict = NULL;
    uint8_t *input = NULL;
    char *block = NULL;
    const enum SqueezerStatus status = pack(input_file, argv, &header, &dict, &input, &block, result);
    fclose(input_file);
    free(block);
    free(input);
    free(dict);
    return result->status = status;
}
