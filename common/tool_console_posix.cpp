// SPDX-License-Identifier: Apache-2.0
/* tool_console.h for POSIX systems: a terminal takes the UTF-8 bytes as
 * they are, like any file. */
#include "tool_console.h"

int tool_console_write(FILE *stream, const char *text, size_t length)
{
    if (length == 0)
        return 0;
    return fwrite(text, 1, length, stream) == length ? (int)length : -1;
}
