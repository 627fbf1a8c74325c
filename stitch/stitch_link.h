// SPDX-License-Identifier: Apache-2.0
#ifndef STITCH_LINK_H
#define STITCH_LINK_H

/* The linker itself, on bytes in memory: the bank headers of a linked image
 * (format_banks.h). The command line, the files and the output are
 * stitch_run's. */

#include "format_banks.h"
#include "tool_io.h"

#include <stddef.h>
#include <stdint.h>

/* One bank as the linker takes it: its base address, its bytes, and the name
 * that messages give it (its path). */
struct StitchBank {
    uint32_t base;
    const uint8_t *data;
    size_t length;
    const char *name;
};

/* How a run failed, for main to report (struct ToolError's status). */
enum StitchStatus {
    STITCH_OK = 0,
    STITCH_FAILED,      /* "ERROR: " message, then the C-API error */
    STITCH_OPEN_FAILED, /* a bank did not open: perror(message) alone */
};

/* The format's limits, each a failure in err when passed: at most
 * BANK_MAX_COUNT banks, each at most BANK_MAX_LENGTH bytes. Return STITCH_OK
 * or STITCH_FAILED. */
int stitch_check_count(size_t count, struct ToolError *err);
int stitch_check_length(const char *name, uint64_t length, struct ToolError *err);

/* The header of bank k of count, its bytes to start at offset in the image,
 * checked (the limits, the offset's 32 bits, no CRC of 0) and encoded into
 * out. Returns STITCH_OK, or STITCH_FAILED with err filled. */
int stitch_link_bank(const struct StitchBank *bank, size_t count, size_t k, uint64_t offset,
                     uint8_t out[BANK_HEADER_SIZE], struct ToolError *err);

/* A link in progress: the headers of a linked image of count banks, filled
 * one bank at a time, in order, the banks' bytes to follow them. */
struct StitchLinker {
    size_t count;
    size_t linked;    /* banks linked so far */
    uint64_t offset;  /* where the next bank's bytes start */
    uint8_t *headers; /* count * BANK_HEADER_SIZE bytes, the caller's */
};

/* Starts a link of count banks into headers. Returns STITCH_OK, or
 * STITCH_FAILED for more banks than the format holds. */
int stitch_link_start(struct StitchLinker *linker, size_t count, uint8_t *headers, struct ToolError *err);
/* Links the next bank (stitch_link_bank). Returns STITCH_OK, or
 * STITCH_FAILED with err filled and the linker left where it was. */
int stitch_link_next(struct StitchLinker *linker, const struct StitchBank *bank, struct ToolError *err);

/* The whole link of count banks in memory into headers (count *
 * BANK_HEADER_SIZE bytes): stitch_link_start, then stitch_link_next for each
 * bank in order, stopping at the first that fails. Returns STITCH_OK, or
 * STITCH_FAILED with err filled. */
int stitch_link(const struct StitchBank *banks, size_t count, uint8_t *headers, struct ToolError *err);

#endif
