// SPDX-License-Identifier: Apache-2.0
#ifndef SQUEEZER_PACK_H
#define SQUEEZER_PACK_H

/* The packer itself, on bytes in memory: one packed image (format_packed.h).
 * The command line, the files and the output are squeezer_run's. */

#include "format_packed.h"
#include "tool_io.h"

#include <stddef.h>
#include <stdint.h>

/* How a run failed, for main to report and turn into an exit status
 * (struct ToolError's status). */
enum SqueezerStatus {
    SQUEEZER_OK = 0,
    SQUEEZER_USAGE,      /* print the usage line on stdout; status 1 */
    SQUEEZER_INPUT_OPEN, /* perror(message) for the input; status -1 */
    SQUEEZER_PERROR,     /* perror(message) for another path; status 1 */
    SQUEEZER_FAILED,     /* "ERROR: " message on stderr; status 1 */
};

/* An image to pack: its bytes, where it lies in the device's memory, and
 * the name messages give it (its path). */
struct SqueezerBytes {
    const uint8_t *data;
    size_t size;
    uint32_t address;
    const char *name;
};

/* A dictionary to prime the block with. A block can use only its last
 * PACKED_DICT_WINDOW bytes, so tail need hold no more than those (it may
 * hold more, or all of it); size is the whole dictionary's length, which the
 * header stores. */
struct SqueezerDict {
    const uint8_t *tail; /* the dictionary's last tail_size bytes */
    size_t tail_size;    /* at most size */
    uint64_t size;
    uint32_t address;
    const char *name;
};

/* A packed image: its header and its block (from malloc; squeezer_free). */
struct SqueezerPacked {
    struct PackHeader header;
    uint8_t *block;
    size_t block_size;
};

/* The limits of the format, each a failure in err when passed: an image of
 * at most PACKED_MAX_UNCOMPRESSED bytes, a dictionary of at most INT_MAX. */
int squeezer_check_image_size(const char *name, uint64_t size, struct ToolError *err);
int squeezer_check_dict_size(const char *name, uint64_t size, struct ToolError *err);

/* Packs image, loaded at its address, as one LZ4 HC block at the default
 * level, primed with dict (NULL: none) at its address. Returns SQUEEZER_OK
 * with *packed filled, or SQUEEZER_FAILED with err filled and nothing to
 * free (a tail_size above size is such a failure). */
int squeezer_pack(const struct SqueezerBytes *image, const struct SqueezerDict *dict,
                  struct SqueezerPacked *packed, struct ToolError *err);
void squeezer_free(struct SqueezerPacked *packed);

/* Compression ratio in percent as the summary line prints it; 0 for an
 * empty input, where no ratio exists. */
double squeezer_ratio(uint32_t compressed, uint32_t uncompressed);

#endif
