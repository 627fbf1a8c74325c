// SPDX-License-Identifier: Apache-2.0
#include "stitch_link.h"
#include "stitch_run.h"
#include "tool_console.h"
#include "tool_io.h"

#include <stdio.h>
#include <string.h>

static int run_stitch(int argc, char **argv)
{
    tool_protect_std_descriptors(0);
    struct ToolError err;
    if (stitch_run(argc, argv, &err) == STITCH_OK)
        return 0;
    if (err.status == STITCH_OPEN_FAILED) {
        /* fixed: build scripts read the perror line "<path>: <reason>" alone */
        tool_perror(err.message, err.errnum);
    } else {
        /* fixed: build scripts read "ERROR: " and the message, then the line below */
        tool_printf(stderr, "ERROR: %s\n", err.message);
        /* fixed: build scripts compare this text */
        tool_printf(stderr, "last C-API error = %s\n", tool_strerror(err.errnum));
    }
    /* fixed: build scripts test for status 1 on every failure */
    return 1;
}

TOOL_MAIN(run_stitch, "stitch", 1)
