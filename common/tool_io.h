#ifndef TOOL_IO_H
#define TOOL_IO_H

/* What the programs share for their command lines and files: the number
 * syntax of their arguments, sizing and reading whole inputs, and the one way
 * every program writes its output. Linked statically into each program; it
 * needs nothing but the C library and the operating system. */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* Paths inside the programs are UTF-8. On Windows the programs start at
 * wmain (TOOL_MAIN), take their arguments as UTF-8, and every file call goes
 * through the system's wide form; elsewhere paths are the system's bytes. */
#ifdef _WIN32
#include <wchar.h>
/* wmain's arguments as UTF-8, NULL-terminated, kept for the program's life;
 * NULL when memory runs out. */
char **tool_utf8_arguments(int argc, wchar_t **wargv);
#define TOOL_MAIN(run)                                                                                       \
    int wmain(int argc, wchar_t **wargv)                                                                     \
    {                                                                                                        \
        char **argv = tool_utf8_arguments(argc, wargv);                                                      \
        return argv != NULL ? run(argc, argv) : 1;                                                           \
    }
#else
#define TOOL_MAIN(run)                                                                                       \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        return run(argc, argv);                                                                              \
    }
#endif

/* fopen, mkdir (of one folder) and "is it a folder" for a UTF-8 path. */
FILE *tool_fopen(const char *path, const char *mode);
int tool_mkdir(const char *path);
int tool_is_dir(const char *path);
/* 1 when the two UTF-8 paths name the same existing file (links followed),
 * 0 when not or when either does not exist. */
int tool_same_file(const char *a, const char *b);

/* Text to print for a person: on Windows the UTF-8 text in the console's
 * output code page (the ANSI code page without a console), a character it
 * lacks as '?'; elsewhere the text itself. The result stays valid for the
 * next three calls. */
const char *tool_display(const char *text);

/* Reads text as an unsigned 32-bit number by the tools' one number syntax,
 * the same on every system and C library: blanks, at most one sign, then
 * "0x" or "0X" and hexadecimal digits, a leading 0 and octal digits, or
 * decimal digits. The number ends at the first character that is no digit of
 * its base; the rest is ignored ("12k" is 12, "0b1000" and "0x" are 0). A
 * minus gives the 32-bit two's complement. Returns 1, setting *value and,
 * unless end is NULL, *end to the first character after the number; or 0
 * when the text does not begin with a number or its value exceeds 32 bits. */
int tool_parse_number(const char *text, uint32_t *value, const char **end);
int tool_parse_u32(const char *text, uint32_t *value);

/* Call first in main, before any file is opened. Notes which descriptors
 * are open (tool_note_open_descriptors), then opens /dev/null on those of 0,
 * 1 and 2 that are closed, so that no file the program opens later takes one
 * of their numbers. An output path that names one of them (/dev/stdout, say)
 * still counts as closed. */
void tool_protect_std_descriptors(void);

/* Notes which descriptors the process has when it starts: only those can be
 * written as an output by naming them (/dev/fd/N). For a program that
 * reopens closed standard descriptors itself (on its console) right after. */
void tool_note_open_descriptors(void);

/* Opens an input for binary reading, like fopen, but without waiting on a
 * FIFO that has no writer (tool_input_size then refuses it). Returns NULL
 * with errno set when it does not open. */
FILE *tool_open_input(const char *path);

/* Size of an open input, measured by seeking to its end and back. Only a
 * regular file or a block device has one. Returns 0 and sets *size, or -1 with
 * errno EISDIR (a directory) or ESPIPE (a FIFO, socket or character device:
 * it has no size to measure). */
int tool_input_size(FILE *file, uint64_t *size);

/* The reason tool_input_size failed, as a phrase to follow the input's name:
 * "is a directory", "is not a regular file and has no size", or the system's
 * text. */
const char *tool_input_size_problem(int errnum);

#define TOOL_READ_SHORT -1
#define TOOL_READ_NO_MEMORY -2

/* Reads exactly length bytes of an open file into a new buffer that the
 * caller frees (also after a short read). Returns 0, TOOL_READ_SHORT (errno
 * as the read left it) or TOOL_READ_NO_MEMORY. */
int tool_read_exact(FILE *file, size_t length, uint8_t **data);

#define TOOL_PATH_MAX 4096

/* How an output reaches its target. */
enum ToolOutputKind {
    TOOL_OUTPUT_DIRECT,     /* a descriptor, device or FIFO: written as it goes */
    TOOL_OUTPUT_IN_PLACE,   /* an existing file truncated and written (hard links, no room for a temporary) */
    TOOL_OUTPUT_UNNAMED,    /* an unnamed temporary file, linked in at commit */
    TOOL_OUTPUT_NAMED_TEMP, /* a named temporary file beside the target, renamed over it at commit */
};

/* Flags of tool_output_open. */
#define TOOL_OUTPUT_NO_UNNAMED 1u /* never use an unnamed temporary file (systems without one; tests) */

enum ToolCommitStatus {
    TOOL_COMMIT_OK = 0,
    TOOL_COMMIT_WRITE_FAILED,   /* flushing, syncing or closing failed: the bytes did not all land */
    TOOL_COMMIT_REPLACE_FAILED, /* the complete file could not be put in the target's place */
};

/* One output being written. Write to file with the stdio functions between
 * tool_output_open and tool_output_commit or tool_output_discard. */
struct ToolOutput {
    FILE *file;
    enum ToolOutputKind kind;
    int target_exists;
    int dir_fd;                 /* POSIX: the target's folder while a temporary file is made in it */
    char target[TOOL_PATH_MAX]; /* the file that receives the bytes, links followed */
    char temp[TOOL_PATH_MAX];   /* the temporary file's name while it has one (POSIX: within dir_fd) */
};

/* Opens an output for path, by one rule:
 * - A path that names one of the process's descriptors (/dev/stdout,
 *   /dev/fd/N, /proc/self/fd/N, directly or through links) is written to
 *   that descriptor, unbuffered, whatever it refers to. One that was closed
 *   when the program started (or opened by the program since) fails with
 *   EBADF and nothing is written anywhere. Another process's descriptor is
 *   written directly when it leads to a pipe, terminal or device; a file
 *   behind it is refused (EBADF).
 * - Otherwise links are followed and never replaced; a dangling link creates
 *   the file it names.
 * - An existing device or FIFO is written directly, unbuffered (a socket
 *   cannot be opened: ENXIO).
 * - A regular file, or a new one, is written to a temporary file in its own
 *   folder that commit puts in its place: unnamed where the system has such
 *   files, so a killed process leaves nothing; otherwise named within the
 *   255-byte name limit and removed on SIGINT, SIGTERM, SIGHUP and SIGXFSZ.
 *   The new file keeps the old one's mode, and its owner and group where the
 *   process may set them.
 * - A file with more than one hard link, in a folder where no temporary file
 *   can be made, or in a sticky folder that lets the process write the file
 *   but not replace it, is truncated and written in place.
 * - A file the process may not write, and a folder, are refused.
 * One output at a time: the signal cleanup holds one temporary name.
 * Returns 0, or -1 with errno set (EISDIR for a folder, EACCES for a file
 * that may not be written) and nothing made. */
int tool_output_open(struct ToolOutput *out, const char *path, unsigned flags);

/* Makes the written bytes the output: flushes, syncs and closes the file
 * and puts a temporary file in the target's place. The output is closed
 * whatever the result. On failure errno is set, a temporary file is removed
 * and an existing target keeps its old bytes (except in place or direct). */
enum ToolCommitStatus tool_output_commit(struct ToolOutput *out);

/* Closes the output after a failed write and removes its temporary file; an
 * existing target keeps its old bytes (except in place or direct). errno is
 * left as it was. */
void tool_output_discard(struct ToolOutput *out);

#endif
