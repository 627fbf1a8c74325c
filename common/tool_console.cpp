// SPDX-License-Identifier: Apache-2.0
#include "tool_console.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

// Formats text in full before one tool_console_write call sends it, so a formatting or memory
// failure prints nothing. The other two functions end up here.
int tool_vprintf(FILE *stream, const char *format, va_list args)
{
    /* Most lines fit here; a longer one (a message with two long paths) is
     * formatted again into memory of its size. */
    char line[1024];
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy, ended on every return
    // path.
    va_copy(again, args);
    const int length = vsnprintf(line, sizeof line, format, args);
    if (length < 0) {
        va_end(again);
        return -1;
    }
    // The terminator needs a byte too: 1023 bytes fit, 1024 go to the heap.
    if ((size_t)length < sizeof line) {
        va_end(again);
        return tool_console_write(stream, line, (size_t)length);
    }
    char *text = (char *)malloc((size_t)length + 1);
    if (text == NULL) {
        va_end(again);
        errno = ENOMEM;
        return -1;
    }
    vsnprintf(text, (size_t)length + 1, format, again);
    va_end(again);
    const int written = tool_console_write(stream, text, (size_t)length);
    free(text);
    return written;
}

int tool_printf(FILE *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int written = tool_vprintf(stream, format, args);
    va_end(args);
    return written;
}

void tool_perror(const char *text, int errnum)
{
    // May point into tool_strerror's static buffer, so it is printed before another call can
    // overwrite it.
    const char *reason = tool_strerror(errnum);
    if (text != NULL && text[0] != '\0')
        tool_printf(stderr, "%s: %s\n", text, reason);
    else
        tool_printf(stderr, "%s\n", reason);
}
