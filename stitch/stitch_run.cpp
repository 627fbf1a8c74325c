// SPDX-License-Identifier: Apache-2.0
#include "stitch_run.h"

#include "format_banks.h"
#include "stitch_link.h"

#include <errno.h>
#include <stdlib.h>

/* Reads one bank file whole, straight to the arena's end: the linked
 * image's next bytes. */
static int read_bank(const char *path, struct ToolArena *arena, struct StitchBank *bank,
                     struct ToolError *err)
{
    struct ToolInput in;
    const enum ToolReadStep step = tool_read_file_append(path, BANK_MAX_LENGTH, arena, &in);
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
    /* A bank that reads on past its size is still being written, or tells
     * no size: said so, where one that ended early keeps the plain text it
     * always had. */
    if (in.errnum == 0 && in.length > in.size)
        return tool_fail(err, STITCH_FAILED, 0,
                         "read file : %s failed: it reads on past the %llu bytes it measured (a file still "
                         "being written, or one of /proc or /sys, which tell no size)",
                         path, (unsigned long long)in.size);
    return tool_fail(err, STITCH_FAILED, in.errnum, "read file : %s failed", path);
}

/* The whole linked image in one block: the header table, then each bank. */
struct Image {
    const uint8_t *bytes;
    size_t size;
    size_t header_size;
    size_t written; /* how far the last write got */
};

/* One write of the whole image, again only for what a short write left. */
static int write_image(FILE *file, void *context)
{
    struct Image *image = (struct Image *)context;
    image->written = 0; /* a second call writes the output again from its start */
    while (image->written < image->size) {
        image->written += fwrite(image->bytes + image->written, 1, image->size - image->written, file);
        if (image->written == image->size)
            break;
        if (!ferror(file) || errno != EINTR)
            return -1;
        clearerr(file);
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
        if (image->written < image->header_size)
            return tool_fail(err, STITCH_FAILED, errnum, "write file header : %s failed", path);
        /* fall through */
    case TOOL_WRITE_COMMIT:
        return tool_fail(err, STITCH_FAILED, errnum, "write file content : %s failed", path);
    case TOOL_WRITE_REPLACE:
        break;
    }
    return tool_fail(err, STITCH_FAILED, errnum, "replace file : %s failed", path);
}

/* Reads the banks in order into the arena, the header table kept at its
 * start, and links each as soon as it is read, so that the first bank at
 * fault is the one reported and no bank after it is opened. */
static int read_and_link(struct StitchBank *banks, size_t count, char **paths, struct ToolArena *arena,
                         struct ToolError *err)
{
    const size_t header_size = count * BANK_HEADER_SIZE;
    if (tool_arena_reserve(arena, header_size) != 0)
        return tool_fail(err, STITCH_FAILED, 0, "out of memory");
    arena->length = header_size;
    struct StitchLinker linker;
    int status = stitch_link_start(&linker, count, arena->data, err);
    for (size_t k = 0; status == STITCH_OK && k < count; ++k) {
        status = read_bank(paths[2 * k], arena, &banks[k], err);
        /* The arena may have moved, headers and all. */
        linker.headers = arena->data;
        if (status == STITCH_OK)
            status = stitch_link_next(&linker, &banks[k], err);
    }
    return status;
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
            free(banks);
            return tool_fail(err, STITCH_FAILED, errnum,
                             "base address \"%s\" is not an unsigned 32-bit number", text);
        }
    }

    struct ToolArena arena = {NULL, 0, 0};
    int status = read_and_link(banks, count, argv + 2, &arena, err);
    if (status == STITCH_OK) {
        struct Image image = {arena.data, arena.length, count * BANK_HEADER_SIZE, 0};
        status = write_output(argv[argc - 1], &image, err);
    }
    free(arena.data);
    free(banks);
    return status;
}
