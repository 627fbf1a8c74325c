// SPDX-License-Identifier: Apache-2.0
#ifndef STITCH_RUN_H
#define STITCH_RUN_H

/* stitch's command line, input files and output around the linker. */

#include "tool_io.h"

/* Links the banks named by a command line (program name first) into the
 * output file named last. Returns STITCH_OK, or a failure described in *err
 * (enum StitchStatus). Prints nothing; an existing output keeps its bytes
 * unless the run succeeds (tool_write_file). */
int stitch_run(int argc, char **argv, struct ToolError *err);

#endif
