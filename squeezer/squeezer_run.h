// SPDX-License-Identifier: Apache-2.0
#ifndef SQUEEZER_RUN_H
#define SQUEEZER_RUN_H

/* squeezer's command line, input files and output around the packer. */

#include "tool_io.h"

#include <stdint.h>

/* What a run packed, for the summary line. */
struct SqueezerSummary {
    uint32_t uncompressed_size;
    uint32_t compressed_size;
    uint32_t dict_size;
};

/* Packs the image named by a command line (program name first). Returns
 * SQUEEZER_OK with *summary filled, or a failure described in *err (enum
 * SqueezerStatus). Prints nothing; an existing output keeps its bytes
 * unless the run succeeds (tool_write_file). */
int squeezer_run(int argc, char **argv, struct SqueezerSummary *summary, struct ToolError *err);

#endif
