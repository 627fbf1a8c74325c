// SPDX-License-Identifier: Apache-2.0
#ifndef TOOL_IO_H
#define TOOL_IO_H

/* What the programs share for their command lines and files: the number
 * syntax of their arguments, sizing and reading whole inputs, and the one way
 * every program writes its output. Linked statically into each program; it
 * needs nothing but the C library and the operating system. */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* printf-style checking of a function's format argument f and its first
 * value a. MinGW's C99 stdio (__USE_MINGW_ANSI_STDIO) has a format of its own. */
#if defined(__MINGW32__)
#define TOOL_PRINTF(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#elif defined(__GNUC__)
#define TOOL_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define TOOL_PRINTF(f, a)
#endif

/* Paths inside the programs are UTF-8. On Windows the programs start at
 * wmain (TOOL_MAIN), take their arguments as UTF-8, and every file call goes
 * through the system's wide form; elsewhere paths are the system's bytes. */
#ifdef _WIN32
#include <wchar.h>
/* wmain's arguments as UTF-8, NULL-terminated, kept for the program's life.
 * NULL when memory runs out, or when an argument holds half of a UTF-16
 * surrogate pair, which no UTF-8 text can carry: *bad is then its index (0
 * when memory ran out). */
char **tool_utf8_arguments(int argc, wchar_t **wargv, int *bad);
/* Says on standard error that argument index of the program name cannot be
 * read as text. */
void tool_refuse_argument(const char *name, int index);
/* A program started with an argument it cannot read ends with the status of
 * its other bad arguments. */
#define TOOL_MAIN(run, name, bad_argument_status)                                                            \
    int wmain(int argc, wchar_t **wargv)                                                                     \
    {                                                                                                        \
        int bad = 0;                                                                                         \
        char **argv = tool_utf8_arguments(argc, wargv, &bad);                                                \
        if (argv != NULL)                                                                                    \
            return run(argc, argv);                                                                          \
        if (bad == 0)                                                                                        \
            return 1;                                                                                        \
        tool_refuse_argument(name, bad);                                                                     \
        return bad_argument_status;                                                                          \
    }
#else
#define TOOL_MAIN(run, name, bad_argument_status)                                                            \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        return run(argc, argv);                                                                              \
    }
#endif

/* fopen, mkdir (of one folder) and "is it a folder" for a UTF-8 path. */
FILE *tool_fopen(const char *path, const char *mode);
int tool_mkdir(const char *path);
int tool_is_dir(const char *path);
/* Makes the folder path and any missing folder above it, like mkdir -p, with
 * the system's separators ('/', on Windows '\\' too). Returns 0, or -1 with
 * errno set (ENOTDIR where a file stands in the way). */
int tool_make_dirs(const char *path);
/* What goes between the folder dir and a name in it: nothing after a
 * separator or a bare drive ("C:"), '\\' after a Windows path that starts
 * with two separators (\\?\ and UNC paths, where '/' may be no separator),
 * else '/'. */
const char *tool_separator_after(const char *dir);
/* 1 when the two UTF-8 paths name the same existing file (links followed),
 * 0 when not or when either does not exist. */
int tool_same_file(const char *a, const char *b);

/* Which file a path leads to, links followed: an existing file by its device
 * and number, a file not made yet by its folder's and its own name. Two paths
 * with equal identities write the same file. */
struct ToolFileId {
    uint64_t device;
    uint64_t number;
    char leaf[256]; /* empty for an existing file */
};
/* Returns 0, or -1 with errno set when the path leads nowhere it could be
 * written (a folder above it is missing, say). */
int tool_file_identity(const char *path, struct ToolFileId *id);
/* Orders identities, for sorting; 0 for the same file. */
int tool_compare_identity(const struct ToolFileId *a, const struct ToolFileId *b);

/* Windows failures the C runtime has no error number for, as error numbers
 * of their own; tool_strerror names them. No POSIX system makes them. */
#define TOOL_EINUSE 0x7100    /* a sharing violation: another program has the file open */
#define TOOL_EWINDOWS 0x10000 /* plus the Windows error code, for a code with no better number */

/* strerror's text for errnum, and for the two above "in use by another
 * program" and "Windows error <code>". Valid until the next call. */
const char *tool_strerror(int errnum);

/* Reads text as an unsigned 32-bit number by the tools' one number syntax,
 * the same on every system and C library: blanks, at most one sign, then
 * "0x" or "0X" and hexadecimal digits, a leading 0 and octal digits, or
 * decimal digits. The number ends at the first character that is no digit of
 * its base; the rest is ignored ("12k" is 12, "0b1000" and "0x" are 0). A
 * minus gives the 32-bit two's complement. Returns 1, setting *value and,
 * unless end is NULL, *end to the first character after the number; or 0
 * when the text does not begin with a number or its value exceeds 32 bits
 * (errno ERANGE when it exceeds 64 bits). */
int tool_parse_number(const char *text, uint32_t *value, const char **end);
int tool_parse_u32(const char *text, uint32_t *value);

#define TOOL_PATH_MAX 4096

/* The C programs' one error record: what failed, kept for main to print.
 * Nothing below main prints. */
struct ToolError {
    int status; /* the program's own code of the failure; 0 for none */
    int errnum; /* the system's error number of the failure; 0 where it has none */
    /* Room for a message that names two of the longest paths, each with
     * every byte shown as \xNN. */
    char message[8 * TOOL_PATH_MAX + 256];
};

/* Records a failure in *err, its message formatted like printf's. Returns
 * status. */
int tool_fail(struct ToolError *err, int status, int errnum, const char *format, ...) TOOL_PRINTF(4, 5);

/* Blocks (1) or unblocks (0), in the calling thread, the signals that remove
 * a held temporary file before they end the process. A program that starts
 * threads of its own blocks them around each start, so that a thread it
 * starts keeps them blocked and such a signal is taken by the thread that
 * writes outputs, whose mask covers the moments a name changes hands. */
void tool_mask_cleanup_signals(int block);

/* Flags of tool_protect_std_descriptors. */
#define TOOL_STD_ON_TERMINAL 1u /* a closed one opens the controlling terminal where there is one */

/* Call first in main, before any file is opened. Notes which descriptors
 * are open (tool_note_open_descriptors), then opens /dev/null (or the
 * terminal) on those of 0, 1 and 2 that are closed, so that no file the
 * program opens later takes one of their numbers. An output path that names
 * one of them (/dev/stdout, say) still counts as closed. */
void tool_protect_std_descriptors(unsigned flags);

/* Notes which descriptors the process has when it starts: only those can be
 * written as an output by naming them (/dev/fd/N). For a program that
 * reopens closed standard descriptors itself (on its console) right after. */
void tool_note_open_descriptors(void);

/* Whether descriptor fd was open when tool_note_open_descriptors ran (on
 * Windows, where no path names a descriptor, always 1). */
int tool_was_open_at_start(int fd);

/* Opens an input for binary reading, like fopen, but without waiting on a
 * FIFO that has no writer (tool_input_size then refuses it). Returns NULL
 * with errno set when it does not open. */
FILE *tool_open_input(const char *path);

/* Size of an open input, measured by seeking to its end and back. Only a
 * regular file or a block device has one. Returns 0 and sets *size, or -1 with
 * errno EISDIR (a directory) or ESPIPE (a FIFO, socket or character device:
 * it has no size to measure). */
int tool_input_size(FILE *file, uint64_t *size);

/* What kind of input an open one is, beyond having a size or not. */
enum ToolInputKind {
    TOOL_INPUT_SIZED,    /* a regular file or a block device */
    TOOL_INPUT_PIPE,     /* a pipe or a socket: no size, but it can be read to its end */
    TOOL_INPUT_TERMINAL, /* a terminal: reading it would wait on a person */
    TOOL_INPUT_OTHER,    /* a folder, a character device, anything else */
};
enum ToolInputKind tool_input_kind(FILE *file);

/* Standard input, switched to binary reading where the system has a text
 * mode. */
FILE *tool_stdin_binary(void);

/* The reason tool_input_size failed, as a phrase to follow the input's name:
 * "is a directory", "is not a regular file and has no size", or the system's
 * text. */
const char *tool_input_size_problem(int errnum);

/* An input read into memory, step by step: tool_input_open, then
 * tool_input_measure, then tool_input_read, and tool_input_close; or all of
 * them at once with tool_read_file. Each step returns TOOL_READ_OK or the
 * step that failed, with the system's error number in errnum. */
enum ToolReadStep {
    TOOL_READ_OK = 0,
    TOOL_READ_OPEN,      /* the file does not open (errnum EISDIR: a folder, where one does not open) */
    TOOL_READ_SIZE,      /* a folder or a file without a size: tool_input_size_problem(errnum) */
    TOOL_READ_TOO_LARGE, /* the size is above the limit; nothing is read (errnum 0) */
    TOOL_READ_NO_MEMORY, /* errnum ENOMEM */
    TOOL_READ_SHORT,     /* the read failed, or the file ended early (errnum 0) */
};

struct ToolInput {
    FILE *file;    /* open from tool_input_open to tool_input_close */
    uint64_t size; /* the whole file's, once measured */
    uint8_t *data; /* the bytes read, from malloc: the caller frees them; NULL after a failed read */
    size_t length; /* how many */
    int errnum;
};

enum ToolReadStep tool_input_open(struct ToolInput *in, const char *path);
/* Measures the input (tool_input_size); refuses a size above limit. */
enum ToolReadStep tool_input_measure(struct ToolInput *in, uint64_t limit);
/* Reads the last tail bytes of the measured input, all of it when it is no
 * longer than tail. */
enum ToolReadStep tool_input_read(struct ToolInput *in, uint64_t tail);
/* Reads the open input to its end, for one that has no size (a pipe):
 * size and length become the bytes read. TOOL_READ_TOO_LARGE once more than
 * limit bytes come, with size limit + 1 and nothing kept. */
enum ToolReadStep tool_input_read_all(struct ToolInput *in, uint64_t limit);
void tool_input_close(struct ToolInput *in);
/* The file at path, if it is no larger than limit: its last tail bytes, all
 * of it when it is no longer than tail (UINT64_MAX: the whole file). The
 * file is closed whatever the result. */
enum ToolReadStep tool_read_file(const char *path, uint64_t limit, uint64_t tail, struct ToolInput *in);

/* A buffer that inputs are read into one after another, each straight into
 * its place after the one before, so that what they make together lies in
 * one block (stitch's linked image). data is from malloc and realloc: the
 * caller frees it. Start with all fields zero. */
struct ToolArena {
    uint8_t *data;
    size_t length;   /* bytes in use */
    size_t capacity; /* bytes allocated */
};

/* Makes room for more bytes past the arena's length, at least doubling its
 * capacity when it grows, so that n inputs cost about log n reallocations
 * (glibc moves a large block by remapping it, without a copy). Returns 0, or
 * -1 with errno ENOMEM and the arena as it was. data may move. */
int tool_arena_reserve(struct ToolArena *arena, size_t more);

/* Appends the file at path, if it is no larger than limit, to the arena,
 * with four calls to the system for a regular file: open, size, one read of
 * its size plus one byte, close. Refuses what tool_read_file refuses, with
 * the same steps and error numbers (TOOL_READ_OPEN, TOOL_READ_SIZE,
 * TOOL_READ_TOO_LARGE with in->size, TOOL_READ_NO_MEMORY), and a file that
 * ends before its measured size or goes on past it (it shrank or grew since
 * it was measured) as TOOL_READ_SHORT. On success in->data points at its
 * bytes in the arena (until the arena grows again), in->length and in->size
 * are their count and the arena's length has grown by it; on failure the
 * arena's length is as it was and in->data is NULL (for a file that shrank
 * or grew, in->length is then what the read got: fewer bytes than in->size,
 * or one more). The file is closed
 * whatever the result (in->file stays NULL). */
enum ToolReadStep tool_read_file_append(const char *path, uint64_t limit, struct ToolArena *arena,
                                        struct ToolInput *in);

/* How an output reaches its target. */
enum ToolOutputKind {
    TOOL_OUTPUT_DIRECT,     /* a descriptor, device or FIFO: written as it goes */
    TOOL_OUTPUT_IN_PLACE,   /* an existing file truncated and written (hard links, no room for a temporary) */
    TOOL_OUTPUT_UNNAMED,    /* an unnamed temporary file, linked in at commit */
    TOOL_OUTPUT_NAMED_TEMP, /* a named temporary file beside the target, renamed over it at commit */
};

/* Flags of tool_output_open. */
#define TOOL_OUTPUT_NO_UNNAMED 1u    /* never use an unnamed temporary file (systems without one; tests) */
#define TOOL_OUTPUT_IN_PLACE_ONLY 2u /* a regular target is written in place (it cannot be replaced) */
/* Only a named temporary file is opened: where the output would be written
 * in place or directly, nothing is opened and tool_output_open returns 1,
 * with out->kind saying how it would be written. */
#define TOOL_OUTPUT_TEMPORARY_ONLY 4u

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

/* Opens an output for path by the tools' one output rule (docs/formats.md,
 * "How outputs are written"): a path naming one of the process's
 * descriptors, a device or a FIFO is written directly; links are followed,
 * never replaced; a regular or new file is written to a temporary file that
 * commit puts in its place, or in place where it must be. One output at a
 * time: the signal cleanup holds one temporary name. Returns 0, or -1 with
 * errno set (EISDIR for a folder, EACCES for a file that may not be written,
 * EBADF for a descriptor the program was not given) and nothing made. */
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

/* Writes one output by the output rule with the steps above: opens path,
 * lets write put the bytes into the open file (returning 0, or -1 with
 * errno set), then commits. Returns TOOL_WRITE_OK or the step that failed,
 * with its errno in *errnum; an existing target keeps its old bytes unless
 * the output is complete (except where it is written in place or direct). */
enum ToolWriteStep {
    TOOL_WRITE_OK = 0,
    TOOL_WRITE_OPEN,    /* the output cannot be opened */
    TOOL_WRITE_WRITE,   /* write failed */
    TOOL_WRITE_COMMIT,  /* flushing, syncing or closing failed: the bytes did not all land */
    TOOL_WRITE_REPLACE, /* the complete file could not be put in the target's place */
};
/* A writer may be called a second time, on the same output written in place,
 * when the complete file cannot replace the target (a target that is a mount
 * point). */
typedef int (*ToolWriter)(FILE *file, void *context);
enum ToolWriteStep tool_write_file(const char *path, ToolWriter write, void *context, int *errnum);
/* The same for size bytes at data. */
enum ToolWriteStep tool_write_bytes(const char *path, const void *data, size_t size, int *errnum);

/* fwrite of size bytes that goes on after a write the system interrupted
 * (EINTR). The programs' outputs are unbuffered, so what fwrite reports
 * written has reached the system. Returns 0, or -1 with errno set. */
int tool_fwrite_all(FILE *file, const void *data, size_t size);

struct ToolMap; /* tool_map.h */

/* One of the files tool_write_all writes. */
struct ToolFileBytes {
    const char *path;
    const void *data;
    size_t size;
    /* NULL, or the mapped input the bytes lie in: they are then written in
     * chunks, each given back to the system once written (tool_map_release),
     * so that a payload of many GiB costs no more memory than a chunk. */
    struct ToolMap *map;
};

/* Writes count files together, each by the output rule, so that none takes
 * its target's place before every one is complete and on the disk: each goes
 * to a temporary file beside its target first, and only then do they replace
 * their targets, in order, followed by one sync of each folder. A failure or
 * a cleanup signal before that leaves every target as it was. Replacing them
 * is not one step: a failure there (or a crash) leaves the files before it
 * replaced. A target that is written in place or directly (hard links, a
 * device, a FIFO) is written just before the replacements. Returns
 * TOOL_WRITE_OK or the step that failed, with *failed the index of the file
 * it failed for and *errnum its errno. */
enum ToolWriteStep tool_write_all(const struct ToolFileBytes *files, size_t count, size_t *failed,
                                  int *errnum);

#endif
