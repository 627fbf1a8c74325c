#include "squeezer_pack.h"

#include "format_bytes.h"
#include "tool_io.h"

#include <lz4.h>
#include <lz4hc.h>

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

static_assert(PACKED_MAX_UNCOMPRESSED == LZ4_MAX_INPUT_SIZE, "the format's size limit is LZ4's");

enum { ARG_IN = 1, ARG_OUT, ARG_RUN_ADDR, ARG_LOAD_ADDR, ARG_DICT, ARG_DICT_ADDR, ARG_COUNT };

static enum SqueezerStatus fail(struct SqueezerResult *result, enum SqueezerStatus status, const char *format,
                                ...)
{
    result->errnum = errno;
    result->status = status;
    va_list args;
    va_start(args, format);
    vsnprintf(result->message, sizeof result->message, format, args);
    va_end(args);
    return status;
}

void squeezer_encode_header(const struct PackHeader *header, uint8_t out[PACKED_HEADER_SIZE])
{
    fmt_put_le32(out + PACKED_DICT_SIZE, header->dict_size);
    fmt_put_le32(out + PACKED_DICT_ADDR, header->dict_addr);
    fmt_put_le32(out + PACKED_LOAD_ADDR, header->load_addr);
    fmt_put_le32(out + PACKED_UNCOMPRESSED_SIZE, header->uncompressed_size);
}

double squeezer_ratio(uint32_t compressed, uint32_t uncompressed)
{
    return uncompressed == 0 ? 0.0 : (double)compressed / (double)uncompressed * 100.0;
}

/* Writes header and block by the output rule of tool_io: an existing output
 * keeps its bytes unless the new one is complete. */
static enum SqueezerStatus write_output(const char *path, const uint8_t *header, const char *block,
                                        size_t block_size, struct SqueezerResult *result)
{
    struct ToolOutput out;
    if (tool_output_open(&out, path, 0) != 0)
        return fail(result, SQUEEZER_PERROR, "%s", path);

    if (fwrite(header, 1, PACKED_HEADER_SIZE, out.file) != PACKED_HEADER_SIZE
        || fwrite(block, 1, block_size, out.file) != block_size) {
        tool_output_discard(&out);
        return fail(result, SQUEEZER_PERROR, "write %s", path);
    }
    switch (tool_output_commit(&out)) {
    case TOOL_COMMIT_OK:
        return SQUEEZER_OK;
    case TOOL_COMMIT_WRITE_FAILED:
        return fail(result, SQUEEZER_PERROR, "close %s", path);
    case TOOL_COMMIT_REPLACE_FAILED:
        break;
    }
    return fail(result, SQUEEZER_PERROR, "replace %s", path);
}

static enum SqueezerStatus read_dictionary(FILE *file, const char *path, const char *addr_text,
                                           struct PackHeader *header, uint8_t **dict,
                                           struct SqueezerResult *result)
{
    uint64_t length = 0;
    if (tool_input_size(file, &length) != 0)
        return fail(result, SQUEEZER_FAILED, "dictionary %s %s", path, tool_input_size_problem(errno));
    if (length > INT_MAX)
        return fail(result, SQUEEZER_FAILED, "dictionary %s is %llu bytes long, at most %d are supported",
                    path, (unsigned long long)length, INT_MAX);
    if (!tool_parse_u32(addr_text, &header->dict_addr))
        return fail(result, SQUEEZER_FAILED, "dict_addr \"%s\" is not an unsigned 32-bit number", addr_text);
    const int read = tool_read_exact(file, (size_t)length, dict);
    if (read != 0)
        return fail(result, SQUEEZER_FAILED, "%s of dictionary %s",
                    read == TOOL_READ_NO_MEMORY ? "out of memory for the bytes" : "short read", path);
    header->dict_size = (uint32_t)length;
    return SQUEEZER_OK;
}

/* Opens and reads the dictionary if it opens; a dictionary that does not
 * open is no error and leaves size and address 0. */
static enum SqueezerStatus load_dictionary(const char *path, const char *addr_text, struct PackHeader *header,
                                           uint8_t **dict, struct SqueezerResult *result)
{
    FILE *file = tool_open_input(path);
    /* A folder does not open as a file on every system: refused all the same.
     * Any other dictionary that does not open means none. */
    if (file == NULL && errno == EISDIR)
        return fail(result, SQUEEZER_FAILED, "dictionary %s %s", path, tool_input_size_problem(EISDIR));
    if (file == NULL)
        return SQUEEZER_OK;
    const enum SqueezerStatus status = read_dictionary(file, path, addr_text, header, dict, result);
    fclose(file);
    return status;
}

static enum SqueezerStatus read_input(FILE *file, const char *path, struct PackHeader *header,
                                      uint8_t **input, struct SqueezerResult *result)
{
    uint64_t length = 0;
    if (tool_input_size(file, &length) != 0)
        return fail(result, SQUEEZER_FAILED, "input %s %s", path, tool_input_size_problem(errno));
    if (length > LZ4_MAX_INPUT_SIZE)
        return fail(result, SQUEEZER_FAILED, "input %s is %llu bytes long, LZ4 takes at most %d", path,
                    (unsigned long long)length, LZ4_MAX_INPUT_SIZE);
    const int read = tool_read_exact(file, (size_t)length, input);
    if (read != 0)
        return fail(result, SQUEEZER_FAILED, "%s of input %s",
                    read == TOOL_READ_NO_MEMORY ? "out of memory for the bytes" : "short read", path);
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
    /* Closed before the output is opened: no file of the program is open
     * while it is written. */
    fclose(input_file);
    if (status != SQUEEZER_OK)
        return status;

    const int input_size = (int)header->uncompressed_size;
    const int capacity = LZ4_compressBound(input_size);
    *block = (char *)malloc((size_t)capacity);
    if (*block == NULL)
        return fail(result, SQUEEZER_FAILED, "out of memory for %d bytes", capacity);
    const int block_size =
        compress_block(*input, input_size, *dict, (int)header->dict_size, *block, capacity);
    if (block_size <= 0)
        return fail(result, SQUEEZER_FAILED, "LZ4 compression of %s failed", argv[ARG_IN]);

    uint8_t encoded[PACKED_HEADER_SIZE];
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
    if (!tool_parse_u32(argv[ARG_LOAD_ADDR], &header.load_addr))
        return fail(result, SQUEEZER_FAILED, "load_addr \"%s\" is not an unsigned 32-bit number",
                    argv[ARG_LOAD_ADDR]);

    FILE *input_file = tool_open_input(argv[ARG_IN]);
    if (input_file == NULL && errno == EISDIR)
        return fail(result, SQUEEZER_FAILED, "input %s %s", argv[ARG_IN], tool_input_size_problem(EISDIR));
    if (input_file == NULL)
        return fail(result, SQUEEZER_INPUT_OPEN, "%s", argv[ARG_IN]);

    uint8_t *dict = NULL;
    uint8_t *input = NULL;
    char *block = NULL;
    const enum SqueezerStatus status = pack(input_file, argv, &header, &dict, &input, &block, result);
    free(block);
    free(input);
    free(dict);
    return result->status = status;
}
