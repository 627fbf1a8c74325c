#include "tool_io.h"
#include "tool_io_os.h"

#include <ctype.h>
#include <errno.h>
#include <signal.h>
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
    uint64_t magnitude = 0;
    for (; digit_value(*p) < base; ++p) {
        magnitude = magnitude * base + digit_value(*p);
        if (magnitude > 0xFFFFFFFFull)
            return 0;
    }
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
    return strerror(errnum);
}

int tool_read_exact(FILE *file, size_t length, uint8_t **data)
{
    *data = (uint8_t *)malloc(length ? length : 1);
    if (*data == NULL) {
        errno = ENOMEM;
        return TOOL_READ_NO_MEMORY;
    }
    return fread(*data, 1, length, file) == length ? 0 : TOOL_READ_SHORT;
}

/* ---- Paths -------------------------------------------------------------- */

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

int tool_join_path(char out[TOOL_PATH_MAX], const char *dir, const char *name)
{
    const size_t length = strlen(dir);
    const int joined =
        length > 0 && (tool_os_is_separator(dir[length - 1]) || length == tool_os_drive_length(dir));
    const int written = snprintf(out, TOOL_PATH_MAX, joined ? "%s%s" : "%s/%s", dir, name);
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

/* ---- Cleaning up a named temporary file on a signal ------------------------ */

static volatile sig_atomic_t g_holding;

static void remove_held_name(int sig)
{
    if (g_holding) {
        tool_os_remove_held_name();
        g_holding = 0;
    }
    /* End as the signal would have ended the process. */
    signal(sig, SIG_DFL);
    raise(sig);
}

void tool_hold_name(int handle, const char *name)
{
    if (tool_os_keep_held_name(handle, name) != 0)
        return;
    g_holding = 1;
    tool_os_install_cleanup(remove_held_name);
}

void tool_release_name(void)
{
    tool_os_block_cleanup_signals(1);
    g_holding = 0;
    tool_os_restore_cleanup();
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
    /* Unbuffered, so a device's error shows in the write that met it. */
    if (kind == TOOL_OUTPUT_DIRECT)
        setvbuf(out->file, NULL, _IONBF, 0);
    return 0;
}

static int open_with(struct ToolOutput *out, int fd, enum ToolOutputKind kind)
{
    return fd < 0 ? -1 : attach_stream(out, fd, kind);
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
        return open_with(out, tool_os_open_in_place(target->path), TOOL_OUTPUT_IN_PLACE);
    }
    const int fd = tool_os_make_temporary(out, dir, leaf, flags);
    if (fd < 0) {
        const int err = errno;
        tool_os_close_folder(out);
        if (no_room_for_temp(err))
            return open_with(out, tool_os_open_in_place(target->path), TOOL_OUTPUT_IN_PLACE);
        errno = err;
        return -1;
    }
    if (out->target_exists)
        tool_os_copy_owner_and_mode(fd, target);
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
        return open_with(out, tool_os_open_descriptor(target.fd), TOOL_OUTPUT_DIRECT);
    case TARGET_DIRECT:
        return open_with(out, tool_os_open_direct(target.path), TOOL_OUTPUT_DIRECT);
    case TARGET_REGULAR:
        /* A file the process may not write stays as it is, though its
         * folder would let a new file take its place. */
        if (!tool_os_is_writable(target.path))
            return -1;
        if (target.links > 1)
            return open_with(out, tool_os_open_in_place(target.path), TOOL_OUTPUT_IN_PLACE);
        break;
    case TARGET_NEW:
        break;
    }
    return open_replacing(out, &target, flags);
}

/* ---- Committing ----------------------------------------------------------- */

enum ToolCommitStatus tool_output_commit(struct ToolOutput *out)
{
    const int is_temp = out->kind == TOOL_OUTPUT_UNNAMED || out->kind == TOOL_OUTPUT_NAMED_TEMP;
    if (fflush(out->file) != 0 || (out->kind != TOOL_OUTPUT_DIRECT && tool_os_sync(out->file) != 0)) {
        tool_output_discard(out);
        return TOOL_COMMIT_WRITE_FAILED;
    }
    /* A named file is closed before it takes the target's place (Windows
     * moves no open file); an unnamed one is linked in through its
     * descriptor. */
    if (out->kind == TOOL_OUTPUT_NAMED_TEMP) {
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
    const int closed = out->file == NULL || fclose(out->file) == 0;
    out->file = NULL;
    tool_os_close_folder(out);
    return closed ? TOOL_COMMIT_OK : TOOL_COMMIT_WRITE_FAILED;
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
