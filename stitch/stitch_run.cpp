// SPDX-License-Identifier: Apache-2.0
#include "stitch_run.h"

#include "format_banks.h"
#include "stitch_link.h"

#include <errno.h>
#include <stdlib.h>

/* Reads one bank file whole. */
static int read_bank(const char *path, struct StitchBank *bank, struct ToolError *err)
{
    struct ToolInput in;
    const enum ToolReadStep step = tool_read_file(path, BANK_MAX_LENGTH, UINT64_MAX, &in);
    bank->data = in.data;
    bank->length = in.data != NULL ? in.length : 0;
    switch (step) {
    case TOOL_READ_OK:
        return STITCH_OK;
    case TOOL_READ_OPEN:
        if (in.errnum != EISDIR)
            return tool_fail(err, STITCH_OPEN_FAILED, in.errnum, "%s", path);
        /* A folder does not open as a file on every system: the same refusal. */
        /* fall through */
    case TOOL_READ_SIZE:
        return tool_fail(err, STITCH_FAILED, in.errnum, "bank file : %s %s", path,
                         tool_input_size_problem(in.errnum));
    case TOOL_READ_TOO_LARGE:
        return stitch_check_length(path, in.size, err);
    case TOOL_READ_NO_MEMORY:
        return tool_fail(err, STITCH_FAILED, in.errnum, "out of memory reading %s", path);
    case TOOL_READ_SHORT:
        break;
    }
    return tool_fail(err, STITCH_FAILED, in.errnum, "read file : %s failed", path);
}

struct Image {
    const uint8_t *headers;
    const struct StitchBank *banks;
    size_t count;
    int failed_in_headers;
};

static int write_image(FILE *file, void *context)
{
    struct Image *image = (struct Image *)context;
    /* The header table is one block: one write. */
    image->failed_in_headers = 1;
    if (tool_fwrite_all(file, image->headers, image->count * BANK_HEADER_SIZE) != 0)
        return -1;
    image->failed_in_headers = 0;
    for (size_t k = 0; k < image->count; ++k) {
        if (tool_fwrite_all(file, image->banks[k].data, image->banks[k].length) != 0)
            return -1;
    }
    return 0;
}

/* Writes the linked image: an existing one keeps its bytes unless the new
 * one is complete. */
static int write_output(const char *path, struct Image *image, struct ToolError *err)
{
    int errnum = 0;
    switch (tool_write_file(path, write_image, image, &errnum)) {
    case TOOL_WRITE_OK:
        return STITCH_OK;
    case TOOL_WRITE_OPEN:
        /* fixed: build scripts compare this text, blank and all */
        return tool_fail(err, STITCH_FAILED, errnum, "open file :%s failed", path);
    case TOOL_WRITE_WRITE:
        /* fixed: build scripts compare these two texts */
        if (image->failed_in_headers)
            return tool_fail(err, STITCH_FAILED, errnum, "write file header : %s failed", path);
        /* fall through */
    case TOOL_WRITE_COMMIT:
        return tool_fail(err, STITCH_FAILED, errnum, "write file content : %s failed", path);
    case TOOL_WRITE_REPLACE:
        break;
    }
    return tool_fail(err, STITCH_FAILED, errnum, "replace file : %s failed", path);
}

/* Reads the banks in order and links each as soon as it is read, so that
 * the first bank at fault is the one reported and no bank after it is
 * opened. */
static int read_and_link(struct StitchBank *banks, size_t count, char **paths, uint8_t *headers,
                         struct ToolError *err)
{
    struct StitchLinker linker;
    int status = stitch_link_start(&linker, count, headers, err);
    for (size_t k = 0; status == STITCH_OK && k < count; ++k) {
        status = read_bank(paths[2 * k], &banks[k], err);
        if (status == STITCH_OK)
            status = stitch_link_next(&linker, &banks[k], err);
    }
    return status;
}

static void free_banks(struct StitchBank *banks, size_t count)
{
    for (size_t k = 0; k < count; ++k)
        free((void *)banks[k].data);
    free(banks);
}

int stitch_run(int argc, char **argv, struct ToolError *err)
{
    err->status = STITCH_OK;
    err->message[0] = '\0';
    /* fixed: build scripts compare this usage text */
    if (argc < 4 || argc % 2 != 0)
        return tool_fail(err, STITCH_FAILED, 0, "usage: stitch base_addr0 in_file_path0 <...> out_file_path");

    const size_t count = (size_t)(argc - 2) / 2;
    if (stitch_check_count(count, err) != STITCH_OK)
        return STITCH_FAILED;

    struct StitchBank *banks = (struct StitchBank *)calloc(count, sizeof *banks);
    if (banks == NULL)
        return tool_fail(err, STITCH_FAILED, 0, "out of memory");
    for (size_t k = 0; k < count; ++k) {
        const char *text = argv[1 + 2 * k];
        banks[k].name = argv[2 + 2 * k];
        errno = 0;
        if (!tool_parse_u32(text, &banks[k].base)) {
            const int errnum = errno; /* ERANGE past 64 bits */
            free_banks(banks, count);
            return tool_fail(err, STITCH_FAILED, errnum,
                             "base address \"%s\" is not an unsigned 32-bit number", text);
        }
    }

    uint8_t *headers = (uint8_t *)malloc(count * BANK_HEADER_SIZE);
    int status = headers == NULL ? tool_fail(err, STITCH_FAILED, 0, "out of memory")
                                 : read_and_link(banks, count, argv + 2, headers, err);
    if (status == STITCH_OK) {
        struct Image image = {headers, banks, count, 0};
        status = write_output(argv[argc - 1], &image, err);
    }
    free(headers);
    free_banks(banks, count);
    return status;
}
