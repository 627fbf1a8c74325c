// SPDX-License-Identifier: Apache-2.0
/* tool_console.h for Windows: a stream whose handle is a console gets the
 * text as UTF-16 through WriteConsoleW; any other handle (a file, a pipe, the
 * null device) gets the UTF-8 bytes through the C runtime. */
#include "tool_console.h"

#include <windows.h>

#include <errno.h>
#include <io.h>
#include <stdlib.h>

/* The console behind stream, or NULL when its handle is no console. */
static HANDLE console_of(FILE *stream)
{
    const int fd = _fileno(stream);
    if (fd < 0)
        return NULL;
    const HANDLE handle = (HANDLE)_get_osfhandle(fd);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == NULL || !GetConsoleMode(handle, &mode))
        return NULL;
    return handle;
}

/* Writes the UTF-16 text in pieces the console takes at once, none ending
 * between the two halves of a surrogate pair. */
static int write_console(HANDLE console, const wchar_t *text, size_t length)
{
    const size_t most = 8192;
    while (length > 0) {
        size_t piece = length < most ? length : most;
        if (piece < length && text[piece - 1] >= 0xD800 && text[piece - 1] <= 0xDBFF)
            --piece;
        DWORD written = 0;
        if (!WriteConsoleW(console, text, (DWORD)piece, &written, NULL) || written == 0)
            return -1;
        text += written;
        length -= written;
    }
    return 0;
}

int tool_console_write(FILE *stream, const char *text, size_t length)
{
    if (length == 0)
        return 0;
    const HANDLE console = console_of(stream);
    if (console == NULL)
        return fwrite(text, 1, length, stream) == length ? (int)length : -1;
    if (length > 0x7FFFFFFF) {
        errno = EINVAL;
        return -1;
    }
    /* What the C runtime holds for the stream goes first, so that the text
     * keeps its place. Bytes that are not UTF-8 show as U+FFFD. */
    fflush(stream);
    const int wide_length = MultiByteToWideChar(CP_UTF8, 0, text, (int)length, NULL, 0);
    wchar_t *wide = wide_length > 0 ? (wchar_t *)malloc((size_t)wide_length * sizeof *wide) : NULL;
    if (wide == NULL) {
        errno = ENOMEM;
        return -1;
    }
    int status = -1;
    if (MultiByteToWideChar(CP_UTF8, 0, text, (int)length, wide, wide_length) == wide_length)
        status = write_console(console, wide, (size_t)wide_length);
    free(wide);
    if (status != 0) {
        errno = EIO;
        return -1;
    }
    return (int)length;
}
