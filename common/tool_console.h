// SPDX-License-Identifier: Apache-2.0
#ifndef TOOL_CONSOLE_H
#define TOOL_CONSOLE_H

/* How the C programs print: every text they print is UTF-8, and it reaches
 * the reader the same way on every system. On Windows a standard stream that
 * is a console gets the text through the console's own Unicode call, so every
 * character shows whatever the console's code page; a file or a pipe gets the
 * UTF-8 bytes as they are (a stream in text mode still makes "\n" CR LF, as
 * fprintf does). Elsewhere the bytes go to the stream as they are.
 * tool_console_posix.cpp and tool_console_win32.cpp each define
 * tool_console_write; CMake builds one. */

#include "tool_io.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

/* Writes length bytes of UTF-8 text to stream. Returns length, or -1 when
 * the write failed (a failed write to a file or pipe also sets the stream's
 * error indicator, as fwrite does). */
int tool_console_write(FILE *stream, const char *text, size_t length);

/* fprintf and vfprintf through tool_console_write: the formatted text, the
 * same bytes fprintf makes. Return the number of bytes, or -1. */
int tool_printf(FILE *stream, const char *format, ...) TOOL_PRINTF(2, 3);
int tool_vprintf(FILE *stream, const char *format, va_list args);

/* perror's line for text and the error number errnum, "<text>: <reason>\n"
 * (the reason alone when text is empty), on standard error. */
void tool_perror(const char *text, int errnum);

#endif
