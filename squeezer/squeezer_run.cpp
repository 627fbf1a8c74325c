// SPDX-License-Identifier: Apache-2.0
#include "squeezer_run.h"

#include "squeezer_pack.h"

#include <errno.h>
#include <stdlib.h>

enum { ARG_IN = 1, ARG_OUT, ARG_RUN_ADDR, ARG_LOAD_ADDR, ARG_DICT, ARG_DICT_ADDR, ARG_COUNT };

/* The failure of one read step of the input or the dictionary (what). */
static int read_failure(enum ToolReadStep step, const struct ToolInput *in, const char *what,
                        const char *path, struct ToolError *err)
{
    if (step == TOOL_READ_NO_MEMORY || step == TOOL_READ_SHORT)
        return tool_fail(err, SQUEEZER_FAILED, in->errnum, "%s of %s %s",
                         step == TOOL_READ_NO_MEMORY ? "out of memory for the bytes" : "short read", what,
                         path);
    return tool_fail(err, SQUEEZER_FAILED, in->errnum, "%s %s %s", what, path,
                     tool_input_size_problem(in->errnum));
}

/* Opens the input; it is read after the dictionary. */
static int open_input(const char *path, struct ToolInput *in, struct ToolError *err)
{
    if (tool_input_open(in, path) == TOOL_READ_OK)
        return SQUEEZER_OK;
    /* A folder does not open as a file on every system: refused all the same. */
    if (in->errnum == EISDIR)
        return read_failure(TOOL_READ_SIZE, in, "input", path, err);
    return tool_fail(err, SQUEEZER_INPUT_OPEN, in->errnum, "%s", path);
}

static int read_input(struct ToolInput *in, const char *path, struct ToolError *err)
{
    enum ToolReadStep step = tool_input_measure(in, UINT64_MAX);
    if (step == TOOL_READ_OK && squeezer_check_image_size(path, in->size, err) != SQUEEZER_OK)
        return SQUEEZER_FAILED;
    if (step == TOOL_READ_OK)
        step = tool_input_read(in, UINT64_MAX);
    return step == TOOL_READ_OK ? SQUEEZER_OK : read_failure(step, in, "input", path, err);
}

/* Measures the dictionary, if it opens, and reads its last
 * PACKED_DICT_WINDOW bytes: a block can use no more, however long it is. One
 * that does not open is no error and means none (dict->data stays NULL), and
 * then its address is not read either. */
static int read_dictionary(const char *path, const char *addr_text, struct ToolInput *dict, uint32_t *address,
                           struct ToolError *err)
{
    enum ToolReadStep step = tool_input_open(dict, path);
    if (step != TOOL_READ_OK)
        return dict->errnum == EISDIR ? read_failure(TOOL_READ_SIZE, dict, "dictionary", path, err)
                                      : SQUEEZER_OK;
    step = tool_input_measure(dict, UINT64_MAX);
    int status = step == TOOL_READ_OK ? squeezer_check_dict_size(path, dict->size, err)
                                      : read_failure(step, dict, "dictionary", path, err);
    if (status == SQUEEZER_OK && !tool_parse_u32(addr_text, address))
        status = tool_fail(err, SQUEEZER_FAILED, 0, "dict_addr \"%s\" is not an unsigned 32-bit number",
                           addr_text);
    if (status == SQUEEZER_OK) {
        step = tool_input_read(dict, PACKED_DICT_WINDOW);
        if (step != TOOL_READ_OK)
            status = read_failure(step, dict, "dictionary", path, err);
    }
    tool_input_close(dict);
    return status;
}

struct Output {
    const uint8_t *header;
    const struct SqueezerPacked *packed;
};

static int write_packed(FILE *file, void *context)
{
    const struct Output *output = (const struct Output *)context;
    return tool_fwrite_all(file, output->header, PACKED_HEADER_SIZE) == 0
                   && tool_fwrite_all(file, output->packed->block, output->packed->block_size) == 0
               ? 0
               : -1;
}

/* Writes header and block: an existing output keeps its bytes unless the
 * new one is complete. */
static int write_output(const char *path, const struct SqueezerPacked *packed, struct ToolError *err)
{
    uint8_t header[PACKED_HEADER_SIZE];
    packed_encode_header(&packed->header, header);
    struct Output output = {header, packed};
    int errnum = 0;
    switch (tool_write_file(path, write_packed, &output, &errnum)) {
    case TOOL_WRITE_OK:
        return SQUEEZER_OK;
    case TOOL_WRITE_OPEN:
        return tool_fail(err, SQUEEZER_PERROR, errnum, "%s", path);
    case TOOL_WRITE_WRITE:
        return tool_fail(err, SQUEEZER_PERROR, errnum, "write %s", path);
    case TOOL_WRITE_COMMIT:
        return tool_fail(err, SQUEEZER_PERROR, errnum, "close %s", path);
    case TOOL_WRITE_REPLACE:
        break;
    }
    return tool_fail(err, SQUEEZER_PERROR, errnum, "replace %s", path);
}

/* Reads both inputs, the dictionary first, packs and writes. No file of the
 * program is open while the output is written. */
static int pack_files(char **argv, uint32_t load_addr, struct ToolInput *input,
                      struct SqueezerSummary *summary, struct ToolError *err)
{
    struct ToolInput dict;
    struct SqueezerDict dict_bytes = {NULL, 0, 0, 0, argv[ARG_DICT]};
    int status = read_dictionary(argv[ARG_DICT], argv[ARG_DICT_ADDR], &dict, &dict_bytes.address, err);
    if (status == SQUEEZER_OK)
        status = read_input(input, argv[ARG_IN], err);
    tool_input_close(input);
    if (status == SQUEEZER_OK) {
        dict_bytes.tail = dict.data;
        dict_bytes.tail_size = dict.length;
        dict_bytes.size = dict.size;
        const struct SqueezerBytes image = {input->data, input->length, load_addr, argv[ARG_IN]};
        struct SqueezerPacked packed;
        status = squeezer_pack(&image, dict.data != NULL ? &dict_bytes : NULL, &packed, err);
        if (status == SQUEEZER_OK) {
            status = write_output(argv[ARG_OUT], &packed, err);
            summary->uncompressed_size = packed.header.uncompressed_size;
            summary->compressed_size = (uint32_t)packed.block_size;
            summary->dict_size = packed.header.dict_size;
        }
        squeezer_free(&packed);
    }
    free(dict.data);
    free(input->data);
    return status;
}

int squeezer_run(int argc, char **argv, struct SqueezerSummary *summary, struct ToolError *err)
{
    err->status = SQUEEZER_OK;
    err->message[0] = '\0';
    if (argc != ARG_COUNT)
        return err->status = SQUEEZER_USAGE;

    uint32_t load_addr = 0;
    if (!tool_parse_u32(argv[ARG_LOAD_ADDR], &load_addr))
        return tool_fail(err, SQUEEZER_FAILED, 0, "load_addr \"%s\" is not an unsigned 32-bit number",
                         argv[ARG_LOAD_ADDR]);
    struct ToolInput input;
    if (open_input(argv[ARG_IN], &input, err) != SQUEEZER_OK)
        return err->status;
    return pack_files(argv, load_addr, &input, summary, err);
}
