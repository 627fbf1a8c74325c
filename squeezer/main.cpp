// SPDX-License-Identifier: Apache-2.0
#include "squeezer_pack.h"
#include "squeezer_run.h"
#include "tool_console.h"
#include "tool_io.h"

#include <stdio.h>

static int run_squeezer(int argc, char **argv)
{
    tool_protect_std_descriptors(0);
    struct SqueezerSummary summary;
    struct ToolError err;
    switch (squeezer_run(argc, argv, &summary, &err)) {
    case SQUEEZER_OK: {
        const double ratio = squeezer_ratio(summary.compressed_size, summary.uncompressed_size);
        /* fixed: build scripts parse these lines, the blanks around "no dict" included */
        if (summary.dict_size > 0)
            tool_printf(stdout, "compress %s (%d) ----> %s (%d) ratio=%.1f%% use dict %s\n", argv[1],
                        (int)summary.uncompressed_size, argv[2], (int)summary.compressed_size, ratio,
                        argv[5]);
        else
            tool_printf(stdout, "compress %s (%d) ----> %s (%d) ratio=%.1f%%  no dict \n", argv[1],
                        (int)summary.uncompressed_size, argv[2], (int)summary.compressed_size, ratio);
        return 0;
    }
    case SQUEEZER_USAGE:
        /* fixed: build scripts compare this text, on standard output, and status 1 */
        tool_printf(
            stdout,
            "usage: squeezer in_file_path out_file_path run_addr load_addr dict_file_path dict_addr\n");
        return 1;
    /* fixed: build scripts read these lines as perror prints them, "<path>: <reason>" */
    case SQUEEZER_INPUT_OPEN:
        tool_perror(err.message, err.errnum);
        return -1; /* fixed: callers see 255 (Linux) or 4294967295 (Windows) */
    case SQUEEZER_PERROR:
        tool_perror(err.message, err.errnum);
        return 1;
    case SQUEEZER_FAILED:
        break;
    }
    tool_printf(stderr, "ERROR: %s\n", err.message);
    return 1;
}

TOOL_MAIN(run_squeezer, "squeezer", 1)
