// SPDX-License-Identifier: Apache-2.0
#include "tool_io.h"
#include "tool_io_os.h"
#include "tool_map.h"

#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

/* What is the same on every system; the system's side is in
 * tool_io_posix.cpp or tool_io_win32.cpp (tool_io_os.h). */

/* ---- Numbers ------------------------------------------------------------ */

/* The value of c as a digit, or a value no base reaches. */
static unsigned digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return (unsigned)(c - '0');
    if (c >= 'a' && c <= 'f')
        return (unsigned)(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return (unsigned)(c - 'A' + 10);
    return 99;
}

/* fixed: build scripts write addresses in this syntax, strtoul's base 0 in 32 bits */
int tool_parse_number(const char *text, uint32_t *value, const char **end)
{
    const char *p = text;
    while (isspace((unsigned char)*p))
        ++p;
    int negative = 0;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (!isdigit((unsigned char)*p))
        return 0;
    /* Only these three prefixes: the C library's strtoul also takes "0b" on
     * newer systems, which would change what a stored build script means. */
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    /* Every digit is read, so that a number past 64 bits reports ERANGE as
     * strtoul does; one past 32 bits is refused all the same. */
    uint64_t magnitude = 0;
    int past_64_bits = 0;
    for (; digit_value(*p) < base; ++p) {
        const unsigned digit = digit_value(*p);
        if (magnitude > (UINT64_MAX - digit) / base)
            past_64_bits = 1;
        else
            magnitude = magnitude * base + digit;
    }
    if (past_64_bits)
        errno = ERANGE;
    if (past_64_bits || magnitude > 0xFFFFFFFFull)
        return 0;
    const uint32_t low = (uint32_t)magnitude;
    *value = negative ? (uint32_t)(0u - low) : low;
    if (end != NULL)
        *end = p;
    return 1;
}

int tool_parse_u32(const char *text, uint32_t *value)
{
    return tool_parse_number(text, value, NULL);
}

/* ---- Inputs ------------------------------------------------------------- */

const char *tool_input_size_problem(int errnum)
{
    if (errnum == EISDIR)
        return "is a directory";
    if (errnum == ESPIPE)
        return "is not a regular file and has no size";
    return tool_strerror(errnum);
}

enum ToolReadStep tool_input_open(struct ToolInput *in, const char *path)
{
    in->size = 0;
    in->data = NULL;
    in->length = 0;
    in->errnum = 0;
    in->file = tool_open_input(path);
    if (in->file != NULL)
        return TOOL_READ_OK;
    in->errnum = errno;
    return TOOL_READ_OPEN;
}

enum ToolReadStep tool_input_read_all(struct ToolInput *in, uint64_t limit)
{
    size_t capacity = 0;
    in->length = 0;
    for (;;) {
        if (in->length == capacity) {
            /* One byte past the limit is all it takes to know it is passed. */
            const uint64_t most = limit < SIZE_MAX - 1 ? limit + 1 : SIZE_MAX;
            const size_t doubled = capacity == 0 ? 65536 : capacity * 2;
            const size_t grown = doubled < most ? doubled : (size_t)most;
            uint8_t *bigger = grown > capacity ? (uint8_t *)realloc(in->data, grown) : NULL;
            if (bigger == NULL) {
                free(in->data);
                in->data = NULL;
                in->errnum = ENOMEM;
                return TOOL_READ_NO_MEMORY;
            }
            in->data = bigger;
            capacity = grown;
        }
        const size_t got = fread(in->data + in->length, 1, capacity - in->length, in->file);
        in->length += got;
        in->size = in->length;
        if (in->length > limit) {
            free(in->data);
            in->data = NULL;
            in->length = 0;
            in->size = limit + 1;
            return TOOL_READ_TOO_LARGE;
        }
        if (got == 0 || ferror(in->file))
            break;
    }
    if (ferror(in->file)) {
        in->errnum = errno;
        free(in->data);
        in->data = NULL;
        return TOOL_READ_SHORT;
    }
    return TOOL_READ_OK;
}

enum ToolReadStep tool_input_measure(struct ToolInput *in, uint64_t limit)
{
    if (tool_input_size(in->file, &in->size) != 0) {
        in->errnum = errno;
        return TOOL_READ_SIZE;
    }
    return in->size > limit ? TOOL_READ_TOO_LARGE : TOOL_READ_OK;
}

enum ToolReadStep tool_input_read(struct ToolInput *in, uint64_t tail)
{
    const uint64_t length = in->size < tail ? in->size : tail;
    if (length > SIZE_MAX) {
        in->errnum = ENOMEM;
        return TOOL_READ_NO_MEMORY;
    }
    if (length < in->size && tool_os_seek(in->file, in->size - length) != 0) {
        in->errnum = errno;
        return TOOL_READ_SHORT;
    }
    in->data = (uint8_t *)malloc(length > 0 ? (size_t)length : 1);
    if (in->data == NULL) {
        in->errnum = ENOMEM;
        return TOOL_READ_NO_MEMORY;
    }
    in->length = fread(in->data, 1, (size_t)length, in->file);
    if (in->length == length)
        return TOOL_READ_OK;
    in->errnum = ferror(in->file) ? errno : 0;
    free(in->data);
    in->data = NULL;
    return TOOL_READ_SHORT;
}

void tool_input_close(struct ToolInput *in)
{
    if (in->file != NULL)
        fclose(in->file);
    in->file = NULL;
}

enum ToolReadStep tool_read_file(const char *path, uint64_t limit, uint64_t tail, struct ToolInput *in)
{
    enum ToolReadStep step = tool_input_open(in, path);
    if (step == TOOL_READ_OK)
        step = tool_input_measure(in, limit);
    if (step == TOOL_READ_OK)
        step = tool_input_read(in, tail);
    tool_input_close(in);
    return step;
}

int tool_arena_reserve(struct ToolArena *arena, size_t more)
{
    if (more <= arena->capacity - arena->length)
        return 0;
    if (more > SIZE_MAX - arena->length) {
        errno = ENOMEM;
        return -1;
    }
    const size_t needed = arena->length + more;
    size_t grown = arena->capacity < SIZE_MAX / 2 ? 2 * arena->capacity : SIZE_MAX;
    if (grown < needed)
        grown = needed;
    if (grown < 4096)
        grown = 4096;
    uint8_t *bigger = (uint8_t *)realloc(arena->data, grown);
    if (bigger == NULL) {
        errno = ENOMEM;
        return -1;
    }
    arena->data = bigger;
    arena->capacity = grown;
    return 0;
}

/* Reads the open input fd, measured at in->size, to the arena's end: one
 * read of its size plus one byte, more only where the system hands over
 * less than was asked before the end. */
static enum ToolReadStep read_measured(int fd, struct ToolArena *arena, struct ToolInput *in)
{
    if (in->size >= SIZE_MAX || tool_arena_reserve(arena, (size_t)in->size + 1) != 0) {
        in->errnum = ENOMEM;
        return TOOL_READ_NO_MEMORY;
    }
    const size_t wanted = (size_t)in->size + 1;
    uint8_t *at = arena->data + arena->length;
    size_t got = 0;
    while (got < wanted) {
        const long long n = tool_os_read(fd, at + got, wanted - got);
        if (n < 0) {
            in->errnum = errno;
            return TOOL_READ_SHORT;
        }
        got += (size_t)n;
        /* A read that stops at the measured size is the file's end. */
        if (n == 0 || got == in->size)
            break;
    }
    if (got != in->size) {
        in->length = got; /* it shrank or grew since it was measured */
        return TOOL_READ_SHORT;
    }
    in->data = at;
    in->length = got;
    arena->length += got;
    return TOOL_READ_OK;
}

enum ToolReadStep tool_read_file_append(const char *path, uint64_t limit, struct ToolArena *arena,
                                        struct ToolInput *in)
{
    in->file = NULL;
    in->size = 0;
    in->data = NULL;
    in->length = 0;
    in->errnum = 0;
    const int fd = tool_os_open_read(path);
    if (fd < 0) {
        in->errnum = errno;
        return TOOL_READ_OPEN;
    }
    enum ToolReadStep step = TOOL_READ_OK;
    if (tool_os_read_size(fd, &in->size) != 0) {
        in->errnum = errno;
        step = TOOL_READ_SIZE;
    } else if (in->size > limit) {
        step = TOOL_READ_TOO_LARGE;
    } else {
        step = read_measured(fd, arena, in);
    }
    tool_os_close(fd);
    return step;
}

/* ---- Errors ------------------------------------------------------------- */

const char *tool_strerror(int errnum)
{
    static char text[48];
    /* fixed: build scripts compare these reasons (docs/interface.md, On Windows) */
    if (errnum == TOOL_EINUSE)
        return "in use by another program";
    if (errnum >= TOOL_EWINDOWS) {
        snprintf(text, sizeof text, "Windows error %d", errnum - TOOL_EWINDOWS);
        return text;
    }
    return strerror(errnum);
}

int tool_fail(struct ToolError *err, int status, int errnum, const char *format, ...)
{
    err->status = status;
    err->errnum = errnum;
    va_list args;
    va_start(args, format);
    vsnprintf(err->message, sizeof err->message, format, args);
    va_end(args);
    return status;
}

/* ---- Paths -------------------------------------------------------------- */

int tool_compare_identity(const struct ToolFileId *a, const struct ToolFileId *b)
{
    if (a->device != b->device)
        return a->device < b->device ? -1 : 1;
    if (a->number != b->number)
        return a->number < b->number ? -1 : 1;
    return strcmp(a->leaf, b->leaf);
}

int tool_copy_path(char dst[TOOL_PATH_MAX], const char *src)
{
    const size_t length = strlen(src);
    if (length >= TOOL_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(dst, src, length + 1);
    return 0;
}

const char *tool_split_path(const char *path, char dir[TOOL_PATH_MAX])
{
    const size_t drive = tool_os_drive_length(path);
    const char *last = NULL;
    for (const char *p = path + drive; *p; ++p) {
        if (tool_os_is_separator(*p))
            last = p;
    }
    size_t length = drive;
    if (last == path + drive)
        length = drive + 1;
    else if (last != NULL)
        length = (size_t)(last - path);
    if (length == 0) {
        strcpy(dir, ".");
    } else {
        memcpy(dir, path, length);
        dir[length] = '\0';
    }
    return last == NULL ? path + drive : last + 1;
}

const char *tool_separator_after(const char *dir)
{
    const size_t length = strlen(dir);
    if (length > 0
        && (tool_os_is_separator(dir[length - 1]) || (length == 2 && tool_os_drive_length(dir) == 2)))
        return "";
    /* Only Windows takes '\\' as a separator; there a \\?\ path takes no
     * other. */
    const int windows_long_form =
        tool_os_is_separator('\\') && tool_os_is_separator(dir[0]) && tool_os_is_separator(dir[1]);
    return windows_long_form ? "\\" : "/";
}

int tool_join_path(char out[TOOL_PATH_MAX], const char *dir, const char *name)
{
    const int written = snprintf(out, TOOL_PATH_MAX, "%s%s%s", dir, tool_separator_after(dir), name);
    if (written < 0 || written >= TOOL_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

void tool_temp_leaf(char out[256], const char *leaf, unsigned attempt)
{
    char suffix[48];
    snprintf(suffix, sizeof suffix, ".%ld-%u.tmp", tool_os_process_id(), attempt);
    const size_t room = 255 - 1 - strlen(suffix);
    size_t keep = strlen(leaf);
    if (keep > room) {
        keep = room;
        while (keep > 0 && ((unsigned char)leaf[keep] & 0xC0) == 0x80)
            --keep;
    }
    snprintf(out, 256, ".%.*s%s", (int)keep, leaf, suffix);
}

int tool_make_dirs(const char *path)
{
    char *part = (char *)malloc(strlen(path) + 1);
    if (part == NULL) {
        errno = ENOMEM;
        return -1;
    }
    strcpy(part, path);
    /* Each folder above it, then the folder itself; a root, a drive or the
     * share of a UNC path at the start (with or without \\?\) is no folder
     * to make. */
    int made = 1;
    const size_t length = strlen(part);
    for (size_t at = tool_os_drive_length(part) + 1; made && at < length; ++at) {
        if (!tool_os_is_separator(part[at]))
            continue;
        const char separator = part[at];
        part[at] = '\0';
        made = tool_is_dir(part) || tool_mkdir(part) == 0 || errno == EEXIST;
        part[at] = separator;
    }
    const int err = errno;
    free(part);
    errno = err;
    if (!made)
        return -1;
    if (tool_is_dir(path))
        return 0;
    if (tool_mkdir(path) != 0 && errno != EEXIST)
        return -1;
    if (tool_is_dir(path))
        return 0;
    errno = ENOTDIR;
    return -1;
}

/* ---- Cleaning up a named temporary file on a signal ------------------------ */

static volatile sig_atomic_t g_holding;

/* The temporary files of tool_write_all, held all at once: an entry whose
 * name is NULL is gone or in its place. Changed only with the signals
 * blocked. */
struct HeldName {
    int handle;
    const char *name;
};
static struct HeldName *g_held_list;
static volatile size_t g_held_count;
static int g_cleanup_installed;

static void remove_held_names(int sig)
{
    if (g_holding) {
        tool_os_remove_held_name();
        g_holding = 0;
    }
    for (size_t i = 0; i < g_held_count; ++i) {
        if (g_held_list[i].name != NULL)
            tool_os_remove_name(g_held_list[i].handle, g_held_list[i].name);
    }
    g_held_count = 0;
    /* End as the signal would have ended the process. */
    signal(sig, SIG_DFL);
    raise(sig);
}

/* The cleanup handlers are in place while any name is held. */
static void keep_cleanup_while_held(void)
{
    const int needed = g_holding || g_held_count > 0;
    if (needed && !g_cleanup_installed)
        tool_os_install_cleanup(remove_held_names);
    else if (!needed && g_cleanup_installed)
        tool_os_restore_cleanup();
    g_cleanup_installed = needed;
}

void tool_hold_name(int handle, const char *name)
{
    if (tool_os_keep_held_name(handle, name) != 0)
        return;
    g_holding = 1;
    keep_cleanup_while_held();
}

void tool_release_name(void)
{
    tool_os_block_cleanup_signals(1);
    g_holding = 0;
    keep_cleanup_while_held();
    tool_os_block_cleanup_signals(0);
}

/* ---- Where an output goes ------------------------------------------------- */

static int no_room_for_temp(int err)
{
    return err == EACCES || err == EPERM || err == EROFS;
}

static int attach_stream(struct ToolOutput *out, int fd, enum ToolOutputKind kind)
{
    out->file = tool_os_stream(fd);
    if (out->file == NULL) {
        const int err = errno;
        tool_os_close(fd);
        tool_output_discard(out);
        errno = err;
        return -1;
    }
    out->kind = kind;
    /* Unbuffered: a device's error shows in the write that met it, and what
     * fwrite reports written has reached the system, so an interrupted
     * write can go on where it stopped (tool_fwrite_all). */
    setvbuf(out->file, NULL, _IONBF, 0);
    return 0;
}

static int open_with(struct ToolOutput *out, int fd, enum ToolOutputKind kind)
{
    return fd < 0 ? -1 : attach_stream(out, fd, kind);
}

/* An output that is not a temporary file: opened, or with
 * TOOL_OUTPUT_TEMPORARY_ONLY only said (1). */
static int open_other(struct ToolOutput *out, const char *path, enum ToolOutputKind kind, unsigned flags)
{
    if (flags & TOOL_OUTPUT_TEMPORARY_ONLY) {
        out->kind = kind;
        return 1;
    }
    if (kind == TOOL_OUTPUT_IN_PLACE)
        return open_with(out, tool_os_open_in_place(path), kind);
    return open_with(out, tool_os_open_direct(path), kind);
}

/* The temporary file given up before any stream is attached to it. */
static void drop_temporary(struct ToolOutput *out, int fd)
{
    tool_os_close(fd);
    tool_output_discard(out);
}

static int open_replacing(struct ToolOutput *out, const struct ToolTarget *target, unsigned flags)
{
    char dir[TOOL_PATH_MAX];
    const char *leaf = tool_split_path(target->path, dir);
    if (*leaf == '\0') { /* a trailing separator names a folder */
        errno = EISDIR;
        return -1;
    }
    if (tool_os_open_folder(out, dir) != 0)
        return -1;
    if (out->target_exists && tool_os_replacing_is_refused(out, target)) {
        tool_os_close_folder(out);
        return open_other(out, target->path, TOOL_OUTPUT_IN_PLACE, flags);
    }
    const int fd = tool_os_make_temporary(out, dir, leaf, flags);
    if (fd < 0) {
        const int err = errno;
        tool_os_close_folder(out);
        if (no_room_for_temp(err))
            return open_other(out, target->path, TOOL_OUTPUT_IN_PLACE, flags);
        errno = err;
        return -1;
    }
    /* What the new file cannot carry over of the old one's permissions
     * stays with the old file, written in place. */
    if (out->target_exists && tool_os_copy_owner_and_mode(fd, target) != 0) {
        drop_temporary(out, fd);
        return open_other(out, target->path, TOOL_OUTPUT_IN_PLACE, flags);
    }
    return attach_stream(out, fd, out->kind);
}

int tool_output_open(struct ToolOutput *out, const char *path, unsigned flags)
{
    out->file = NULL;
    out->kind = TOOL_OUTPUT_DIRECT;
    out->target_exists = 0;
    out->dir_fd = -1;
    out->target[0] = '\0';
    out->temp[0] = '\0';
    if (*path == '\0') {
        errno = ENOENT;
        return -1;
    }

    struct ToolTarget target;
    if (tool_os_resolve_target(path, &target) != 0)
        return -1;
    memcpy(out->target, target.path, sizeof out->target);
    out->target_exists = target.kind != TARGET_NEW;
    switch (target.kind) {
    case TARGET_DESCRIPTOR:
        if (flags & TOOL_OUTPUT_TEMPORARY_ONLY)
            return open_other(out, target.path, TOOL_OUTPUT_DIRECT, flags);
        return open_with(out, tool_os_open_descriptor(target.fd), TOOL_OUTPUT_DIRECT);
    case TARGET_DIRECT:
        return open_other(out, target.path, TOOL_OUTPUT_DIRECT, flags);
    case TARGET_REGULAR:
        /* A file the process may not write stays as it is, though its
         * folder would let a new file take its place. */
        if (!tool_os_is_writable(target.path))
            return -1;
        if (target.links > 1 || (flags & TOOL_OUTPUT_IN_PLACE_ONLY))
            return open_other(out, target.path, TOOL_OUTPUT_IN_PLACE, flags);
        break;
    case TARGET_NEW:
        break;
    }
    return open_replacing(out, &target, flags);
}

/* ---- Committing ----------------------------------------------------------- */

/* The written bytes on the disk: a file's synced, a disk written directly
 * too; a pipe or terminal has nothing to sync. */
static int sync_output(struct ToolOutput *out)
{
    if (fflush(out->file) != 0)
        return -1;
    return out->kind == TOOL_OUTPUT_DIRECT ? tool_os_sync_direct(out->file) : tool_os_sync(out->file);
}

enum ToolCommitStatus tool_output_commit(struct ToolOutput *out)
{
    const int is_temp = out->kind == TOOL_OUTPUT_UNNAMED || out->kind == TOOL_OUTPUT_NAMED_TEMP;
    if (sync_output(out) != 0) {
        tool_output_discard(out);
        return TOOL_COMMIT_WRITE_FAILED;
    }
    /* A named file is closed before it takes the target's place (Windows
     * moves no open file); an unnamed one is linked in through its
     * descriptor. */
    if (out->kind == TOOL_OUTPUT_NAMED_TEMP) {
        if (tool_os_keep_temporary(out) != 0) {
            tool_output_discard(out);
            return TOOL_COMMIT_REPLACE_FAILED;
        }
        FILE *file = out->file;
        out->file = NULL;
        if (fclose(file) != 0) {
            tool_output_discard(out);
            return TOOL_COMMIT_WRITE_FAILED;
        }
    }
    if (is_temp && tool_os_put_in_place(out) != 0) {
        tool_output_discard(out);
        return TOOL_COMMIT_REPLACE_FAILED;
    }
    /* The new name may not survive a crash without its folder synced. */
    const int synced = !is_temp || tool_os_sync_folder(out->dir_fd) == 0;
    const int err = errno;
    const int closed = out->file == NULL || fclose(out->file) == 0;
    out->file = NULL;
    tool_os_close_folder(out);
    if (!synced)
        errno = err;
    return synced && closed ? TOOL_COMMIT_OK : TOOL_COMMIT_WRITE_FAILED;
}

void tool_output_discard(struct ToolOutput *out)
{
    const int err = errno;
    if (out->file != NULL) {
        fclose(out->file);
        out->file = NULL;
    }
    if (out->temp[0] != '\0') {
        tool_os_remove_temp(out);
        out->temp[0] = '\0';
        tool_release_name();
    }
    tool_os_close_folder(out);
    errno = err;
}

/* ---- Writing an output whole ------------------------------------------------- */

static enum ToolWriteStep write_with_flags(const char *path, unsigned flags, ToolWriter write, void *context,
                                           int *errnum)
{
    struct ToolOutput out;
    if (tool_output_open(&out, path, flags) != 0) {
        *errnum = errno;
        return TOOL_WRITE_OPEN;
    }
    if (write(out.file, context) != 0) {
        *errnum = errno;
        tool_output_discard(&out);
        return TOOL_WRITE_WRITE;
    }
    const enum ToolCommitStatus committed = tool_output_commit(&out);
    *errnum = errno;
    switch (committed) {
    case TOOL_COMMIT_OK:
        *errnum = 0;
        return TOOL_WRITE_OK;
    case TOOL_COMMIT_WRITE_FAILED:
        return TOOL_WRITE_COMMIT;
    case TOOL_COMMIT_REPLACE_FAILED:
        break;
    }
    return TOOL_WRITE_REPLACE;
}

/* A target that is a mount point of its own (one file bind-mounted into a
 * container) cannot be replaced: it is written in place, as cp would. */
static int is_mount_point(int errnum)
{
    return errnum == EBUSY;
}

enum ToolWriteStep tool_write_file(const char *path, ToolWriter write, void *context, int *errnum)
{
    const enum ToolWriteStep step = write_with_flags(path, 0, write, context, errnum);
    if (step == TOOL_WRITE_REPLACE && is_mount_point(*errnum))
        return write_with_flags(path, TOOL_OUTPUT_IN_PLACE_ONLY, write, context, errnum);
    return step;
}

int tool_fwrite_all(FILE *file, const void *data, size_t size)
{
    const char *p = (const char *)data;
    while (size > 0) {
        const size_t written = fwrite(p, 1, size, file);
        p += written;
        size -= written;
        if (size == 0)
            break;
        if (!ferror(file) || errno != EINTR)
            return -1;
        clearerr(file);
    }
    return 0;
}

struct Bytes {
    const void *data;
    size_t size;
    struct ToolMap *map; /* NULL: not mapped */
};

/* How much of a mapped input is written before it is given back. */
#define TOOL_MAPPED_CHUNK ((size_t)8 << 20)

/* tool_fwrite_all, in chunks that are given back once written when the
 * bytes lie in a mapped input. */
static int write_from(FILE *file, const struct Bytes *bytes)
{
    if (bytes->map == NULL)
        return tool_fwrite_all(file, bytes->data, bytes->size);
    const uint8_t *p = (const uint8_t *)bytes->data;
    for (size_t done = 0; done < bytes->size;) {
        const size_t left = bytes->size - done;
        const size_t chunk = left < TOOL_MAPPED_CHUNK ? left : TOOL_MAPPED_CHUNK;
        if (tool_fwrite_all(file, p + done, chunk) != 0)
            return -1;
        tool_map_release(bytes->map, p + done, chunk);
        done += chunk;
    }
    return 0;
}

static int write_bytes(FILE *file, void *context)
{
    return write_from(file, (const struct Bytes *)context);
}

enum ToolWriteStep tool_write_bytes(const char *path, const void *data, size_t size, int *errnum)
{
    struct Bytes bytes = {data, size, NULL};
    return tool_write_file(path, write_bytes, &bytes, errnum);
}

/* ---- Writing many outputs together ------------------------------------------ */

/* A folder the staged files are in, held open (POSIX) until the end. */
struct BatchFolder {
    char *path;
    int fd;
    int known; /* device and number say which folder it is */
    uint64_t device;
    uint64_t number;
    int lock;
};

/* A file written to its temporary name, or one left for its turn. */
struct Staged {
    char *target;
    char *temp; /* NULL once put in place or removed, and for a deferred one */
    size_t folder;
    size_t held; /* its entry in g_held_list */
    int target_exists;
    int deferred; /* written in place or directly in its turn */
};

struct Batch {
    struct Staged *staged;
    size_t count;
    struct BatchFolder *folders;
    size_t folder_count;
    size_t folder_room;
};

static char *copy_text(const char *text)
{
    const size_t size = strlen(text) + 1;
    char *copy = (char *)malloc(size);
    if (copy != NULL)
        memcpy(copy, text, size);
    return copy;
}

/* The folder of the output's target in the batch's table, which takes the
 * output's folder handle when the folder is new to it. */
static int find_folder(struct Batch *batch, struct ToolOutput *out, size_t *index)
{
    char dir[TOOL_PATH_MAX];
    tool_split_path(out->target, dir);
    for (size_t k = batch->folder_count; k > 0; --k) {
        if (strcmp(batch->folders[k - 1].path, dir) == 0) {
            *index = k - 1;
            return 0;
        }
    }
    /* The same folder by another path (a link, "d//"): one entry, so that
     * it is synced and locked once. */
    uint64_t device = 0, number = 0;
    const int known = tool_os_folder_identity(out->dir_fd, &device, &number) == 0;
    for (size_t k = batch->folder_count; known && k > 0; --k) {
        const struct BatchFolder *folder = &batch->folders[k - 1];
        if (folder->known && folder->device == device && folder->number == number) {
            *index = k - 1;
            return 0;
        }
    }
    if (batch->folder_count == batch->folder_room) {
        const size_t room = batch->folder_room == 0 ? 4 : 2 * batch->folder_room;
        struct BatchFolder *grown =
            (struct BatchFolder *)realloc(batch->folders, room * sizeof *batch->folders);
        if (grown == NULL)
            return -1;
        batch->folders = grown;
        batch->folder_room = room;
    }
    char *path = copy_text(dir);
    if (path == NULL)
        return -1;
    struct BatchFolder *folder = &batch->folders[batch->folder_count];
    folder->path = path;
    folder->fd = -1; /* set once the name is held by it */
    folder->known = known;
    folder->device = device;
    folder->number = number;
    folder->lock = -1;
    *index = batch->folder_count++;
    return 0;
}

/* Moves the closed temporary file's name from the one-output hold to the
 * batch's list, with the folder handle the list keeps. */
static void hold_in_list(struct Batch *batch, struct ToolOutput *out, struct Staged *staged)
{
    struct BatchFolder *folder = &batch->folders[staged->folder];
    tool_os_block_cleanup_signals(1);
    if (folder->fd < 0) {
        folder->fd = out->dir_fd;
        out->dir_fd = -1;
    }
    staged->held = g_held_count;
    g_held_list[staged->held].handle = folder->fd;
    g_held_list[staged->held].name = staged->temp;
    g_held_count = staged->held + 1;
    keep_cleanup_while_held();
    tool_os_block_cleanup_signals(0);
    out->temp[0] = '\0';
    tool_release_name();
    tool_os_close_folder(out);
}

/* The staged file's name is gone or in its place: off the list. */
static void let_go(struct Staged *staged)
{
    tool_os_block_cleanup_signals(1);
    g_held_list[staged->held].name = NULL;
    tool_os_block_cleanup_signals(0);
    free(staged->temp);
    staged->temp = NULL;
}

/* Writes one file to its temporary name, synced (unless its folder is
 * synced as a whole) and closed. */
static enum ToolWriteStep stage_file(struct Batch *batch, const struct ToolFileBytes *file,
                                     struct Staged *staged)
{
    struct ToolOutput out;
    const int opened =
        tool_output_open(&out, file->path, TOOL_OUTPUT_NO_UNNAMED | TOOL_OUTPUT_TEMPORARY_ONLY);
    if (opened < 0)
        return TOOL_WRITE_OPEN;
    if (opened == 1) {
        staged->deferred = 1;
        return TOOL_WRITE_OK;
    }
    const struct Bytes bytes = {file->data, file->size, file->map};
    if (write_from(out.file, &bytes) != 0) {
        tool_output_discard(&out);
        return TOOL_WRITE_WRITE;
    }
    if (fflush(out.file) != 0 || tool_os_sync_staged_file(out.file, out.dir_fd) != 0) {
        tool_output_discard(&out);
        return TOOL_WRITE_COMMIT;
    }
    if (tool_os_stage_temporary(&out) != 0) {
        tool_output_discard(&out);
        return TOOL_WRITE_REPLACE;
    }
    FILE *stream = out.file;
    out.file = NULL;
    staged->target = copy_text(out.target);
    staged->temp = copy_text(out.temp);
    staged->target_exists = out.target_exists;
    const int closed = fclose(stream) == 0;
    if (!closed || staged->target == NULL || staged->temp == NULL
        || find_folder(batch, &out, &staged->folder) != 0) {
        if (closed)
            errno = ENOMEM;
        free(staged->temp);
        staged->temp = NULL;
        tool_output_discard(&out);
        return TOOL_WRITE_COMMIT;
    }
    hold_in_list(batch, &out, staged);
    return TOOL_WRITE_OK;
}

/* Puts one staged file in its target's place, or writes a deferred one. */
static enum ToolWriteStep place_file(struct Batch *batch, const struct ToolFileBytes *file,
                                     struct Staged *staged, int *errnum)
{
    struct Bytes bytes = {file->data, file->size, file->map};
    if (staged->deferred)
        return tool_write_file(file->path, write_bytes, &bytes, errnum);
    struct ToolOutput out;
    out.file = NULL;
    out.kind = TOOL_OUTPUT_NAMED_TEMP;
    out.target_exists = staged->target_exists;
    out.dir_fd = batch->folders[staged->folder].fd;
    strcpy(out.target, staged->target);
    strcpy(out.temp, staged->temp);
    const int placed = tool_os_put_in_place(&out);
    *errnum = errno;
    if (placed == 0) {
        let_go(staged);
        return TOOL_WRITE_OK;
    }
    if (!is_mount_point(*errnum))
        return TOOL_WRITE_REPLACE;
    tool_os_remove_name(out.dir_fd, staged->temp);
    let_go(staged);
    return write_with_flags(file->path, TOOL_OUTPUT_IN_PLACE_ONLY, write_bytes, &bytes, errnum);
}

/* The folder's staged files synced, where that is done for the whole
 * folder at once. */
static enum ToolWriteStep sync_folders(struct Batch *batch, size_t *failed, int *errnum)
{
    for (size_t k = 0; k < batch->folder_count; ++k) {
        if (tool_os_sync_staged_folder(batch->folders[k].fd) == 0)
            continue;
        *errnum = errno;
        for (size_t i = 0; i < batch->count; ++i) {
            if (!batch->staged[i].deferred && batch->staged[i].folder == k) {
                *failed = i;
                break;
            }
        }
        return TOOL_WRITE_COMMIT;
    }
    return TOOL_WRITE_OK;
}

static int by_identity(const void *a, const void *b)
{
    const struct BatchFolder *x = *(const struct BatchFolder *const *)a;
    const struct BatchFolder *y = *(const struct BatchFolder *const *)b;
    if (x->device != y->device)
        return x->device < y->device ? -1 : 1;
    return x->number < y->number ? -1 : x->number > y->number;
}

/* Every folder locked, in the order of their identities whatever the order
 * of the files, so that two runs into the same folders never wait for each
 * other. */
static void lock_folders(struct Batch *batch)
{
    struct BatchFolder **order = (struct BatchFolder **)malloc((batch->folder_count + 1) * sizeof *order);
    if (order == NULL)
        return;
    size_t known = 0;
    for (size_t k = 0; k < batch->folder_count; ++k) {
        if (batch->folders[k].known)
            order[known++] = &batch->folders[k];
    }
    qsort(order, known, sizeof *order, by_identity);
    for (size_t k = 0; k < known; ++k)
        order[k]->lock = tool_os_lock_folder(order[k]->device, order[k]->number);
    free(order);
}

static enum ToolWriteStep place_all(struct Batch *batch, const struct ToolFileBytes *files, size_t *failed,
                                    int *errnum)
{
    lock_folders(batch);
    /* The files written in place or directly go first: one that waits (a
     * FIFO for its reader) or fails does so before any target is replaced. */
    for (int deferred = 1; deferred >= 0; --deferred) {
        for (size_t i = 0; i < batch->count; ++i) {
            if (batch->staged[i].deferred != deferred)
                continue;
            const enum ToolWriteStep step = place_file(batch, &files[i], &batch->staged[i], errnum);
            if (step != TOOL_WRITE_OK) {
                *failed = i;
                return step;
            }
        }
    }
    for (size_t k = 0; k < batch->folder_count; ++k) {
        if (tool_os_sync_folder(batch->folders[k].fd) != 0) {
            *errnum = errno;
            *failed = batch->count - 1;
            return TOOL_WRITE_COMMIT;
        }
    }
    return TOOL_WRITE_OK;
}

/* Removes what is left of the temporary files and lets the list go. */
static void end_batch(struct Batch *batch)
{
    for (size_t i = 0; i < batch->count; ++i) {
        struct Staged *staged = &batch->staged[i];
        if (staged->temp != NULL) {
            tool_os_remove_name(batch->folders[staged->folder].fd, staged->temp);
            let_go(staged);
        }
    }
    tool_os_block_cleanup_signals(1);
    g_held_count = 0;
    keep_cleanup_while_held();
    free(g_held_list);
    g_held_list = NULL;
    tool_os_block_cleanup_signals(0);
    for (size_t i = 0; i < batch->count; ++i)
        free(batch->staged[i].target);
    for (size_t k = 0; k < batch->folder_count; ++k) {
        struct ToolOutput folder;
        folder.dir_fd = batch->folders[k].fd;
        tool_os_close_folder(&folder);
        tool_os_unlock_folder(batch->folders[k].lock);
        free(batch->folders[k].path);
    }
    free(batch->folders);
    free(batch->staged);
}

enum ToolWriteStep tool_write_all(const struct ToolFileBytes *files, size_t count, size_t *failed,
                                  int *errnum)
{
    *failed = 0;
    *errnum = 0;
    struct Batch batch;
    memset(&batch, 0, sizeof batch);
    batch.staged = (struct Staged *)calloc(count > 0 ? count : 1, sizeof *batch.staged);
    struct HeldName *list = (struct HeldName *)calloc(count > 0 ? count : 1, sizeof *list);
    if (batch.staged == NULL || list == NULL) {
        free(batch.staged);
        free(list);
        *errnum = ENOMEM;
        return TOOL_WRITE_OPEN;
    }
    tool_os_block_cleanup_signals(1);
    g_held_list = list;
    g_held_count = 0;
    tool_os_block_cleanup_signals(0);
    batch.count = count;

    enum ToolWriteStep step = TOOL_WRITE_OK;
    for (size_t i = 0; i < count && step == TOOL_WRITE_OK; ++i) {
        step = stage_file(&batch, &files[i], &batch.staged[i]);
        if (step != TOOL_WRITE_OK) {
            *errnum = errno;
            *failed = i;
        }
    }
    if (step == TOOL_WRITE_OK)
        step = sync_folders(&batch, failed, errnum);
    if (step == TOOL_WRITE_OK)
        step = place_all(&batch, files, failed, errnum);
    end_batch(&batch);
    return step;
}
