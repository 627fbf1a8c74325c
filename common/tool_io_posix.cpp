// SPDX-License-Identifier: Apache-2.0
#include "tool_io.h"
#include "tool_io_os.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <time.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif
#include <unistd.h>

/* The POSIX side of tool_io: paths are the system's bytes. */

/* ---- Paths and text for the system ------------------------------------- */

FILE *tool_fopen(const char *path, const char *mode)
{
    return fopen(path, mode);
}

int tool_mkdir(const char *path)
{
    return mkdir(path, 0777);
}

int tool_is_dir(const char *path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int tool_same_file(const char *a, const char *b)
{
    struct stat x, y;
    return stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

int tool_file_identity(const char *path, struct ToolFileId *id)
{
    struct ToolTarget target;
    if (tool_os_resolve_target(path, &target) != 0)
        return -1;
    memset(id, 0, sizeof *id);
    struct stat info;
    int known = -1;
    if (target.kind == TARGET_DESCRIPTOR) {
        known = fstat(target.fd, &info);
    } else if (target.kind != TARGET_NEW) {
        known = stat(target.path, &info);
    } else {
        char dir[TOOL_PATH_MAX];
        const char *leaf = tool_split_path(target.path, dir);
        snprintf(id->leaf, sizeof id->leaf, "%s", leaf);
        known = stat(dir, &info);
    }
    if (known != 0)
        return -1;
    id->device = (uint64_t)info.st_dev;
    id->number = (uint64_t)info.st_ino;
    return 0;
}

int tool_os_is_separator(char c)
{
    return c == '/';
}

size_t tool_os_drive_length(const char *path)
{
    (void)path;
    return 0;
}

long tool_os_process_id(void)
{
    return (long)getpid();
}

/* ---- Descriptors open at the start ------------------------------------------ */

/* Which descriptors below this bound were open when the program started; a
 * descriptor the program opened itself (a thread's event queue, a socket) is
 * never an output. */
enum { NOTED_DESCRIPTORS = 1024 };
static unsigned char g_open_at_start[NOTED_DESCRIPTORS / 8];
static int g_noted;

static int descriptor_is_open(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

void tool_note_open_descriptors(void)
{
    /* One poll asks about all of them at once: a closed one answers POLLNVAL. */
    static struct pollfd probes[NOTED_DESCRIPTORS];
    for (int fd = 0; fd < NOTED_DESCRIPTORS; ++fd) {
        probes[fd].fd = fd;
        probes[fd].events = 0;
        probes[fd].revents = 0;
    }
    const int asked = poll(probes, NOTED_DESCRIPTORS, 0) >= 0;
    memset(g_open_at_start, 0, sizeof g_open_at_start);
    for (int fd = 0; fd < NOTED_DESCRIPTORS; ++fd) {
        const int open = asked ? !(probes[fd].revents & POLLNVAL) : descriptor_is_open(fd);
        if (open)
            g_open_at_start[fd / 8] |= (unsigned char)(1u << (fd % 8));
    }
    g_noted = 1;
}

void tool_protect_std_descriptors(unsigned flags)
{
    tool_note_open_descriptors();
    for (int fd = 0; fd < 3; ++fd) {
        if (descriptor_is_open(fd))
            continue;
        const int mode = (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY;
        int new_fd = flags & TOOL_STD_ON_TERMINAL ? open("/dev/tty", mode) : -1;
        if (new_fd < 0)
            new_fd = open("/dev/null", mode);
        if (new_fd >= 0 && new_fd != fd) {
            dup2(new_fd, fd);
            close(new_fd);
        }
    }
}

int tool_was_open_at_start(int fd)
{
    if (!g_noted || fd >= NOTED_DESCRIPTORS)
        return descriptor_is_open(fd);
    return (g_open_at_start[fd / 8] >> (fd % 8)) & 1;
}

/* ---- Inputs ------------------------------------------------------------- */

FILE *tool_open_input(const char *path)
{
    /* Opened without waiting: a FIFO that has no writer would hold the open
     * for ever, and the size check refuses it anyway. */
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    const int flags = fcntl(fd, F_GETFL);
    FILE *file = flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1 ? NULL : fdopen(fd, "rb");
    if (file == NULL) {
        const int err = errno;
        close(fd);
        errno = err;
    }
    return file;
}

int tool_input_size(FILE *file, uint64_t *size)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0)
        return -1;
    const int is_dir = S_ISDIR(info.st_mode);
    if (is_dir || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))) {
        errno = is_dir ? EISDIR : ESPIPE;
        return -1;
    }
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(file);
    if (end < 0 || fseeko(file, 0, SEEK_SET) != 0)
        return -1;
    *size = (uint64_t)end;
    return 0;
}

int tool_os_open_read(const char *path)
{
    /* Not waiting on a FIFO, as tool_open_input; the size refuses it. */
    return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int tool_os_read_size(int fd, uint64_t *size)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return -1;
    if (S_ISREG(info.st_mode)) {
        /* O_NONBLOCK means nothing to a regular file: it stays set. */
        *size = (uint64_t)info.st_size;
        return 0;
    }
    if (!S_ISBLK(info.st_mode)) {
        errno = S_ISDIR(info.st_mode) ? EISDIR : ESPIPE;
        return -1;
    }
    /* A block device's size is where its end lies. */
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
        return -1;
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0 || lseek(fd, 0, SEEK_SET) != 0)
        return -1;
    *size = (uint64_t)end;
    return 0;
}

long long tool_os_read(int fd, void *data, size_t size)
{
    /* Linux reads at most this much at once anyway. */
    const size_t most = (size_t)0x7FFFF000;
    for (;;) {
        const ssize_t n = read(fd, data, size < most ? size : most);
        if (n >= 0 || errno != EINTR)
            return (long long)n;
    }
}

enum ToolInputKind tool_input_kind(FILE *file)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0)
        return TOOL_INPUT_OTHER;
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))
        return TOOL_INPUT_SIZED;
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))
        return TOOL_INPUT_PIPE;
    return isatty(fileno(file)) ? TOOL_INPUT_TERMINAL : TOOL_INPUT_OTHER;
}

FILE *tool_stdin_binary(void)
{
    return stdin;
}

int tool_os_seek(FILE *file, uint64_t offset)
{
    return fseeko(file, (off_t)offset, SEEK_SET);
}

/* ---- Where an output goes ------------------------------------------------- */

/* A descriptor number as the system writes it: digits, no leading zero. */
static int parse_descriptor_number(const char *text, int *fd)
{
    const size_t length = strlen(text);
    if (length == 0 || length > 9 || (text[0] == '0' && length > 1))
        return 0;
    int value = 0;
    for (const char *p = text; *p; ++p) {
        if (!isdigit((unsigned char)*p))
            return 0;
        value = value * 10 + (*p - '0');
    }
    *fd = value;
    return 1;
}

static const char *skip_digits(const char *p)
{
    if (!isdigit((unsigned char)*p))
        return NULL;
    while (isdigit((unsigned char)*p))
        ++p;
    return p;
}

enum FdFolder { NOT_FD_FOLDER, OWN_FD_FOLDER, OTHER_FD_FOLDER };

/* Whether a canonical folder is a descriptor table under /proc:
 * /proc/<pid>/fd or /proc/<pid>/task/<tid>/fd, and whether it is ours. */
static enum FdFolder classify_fd_folder(const char *dir)
{
    if (strncmp(dir, "/proc/", 6) != 0)
        return NOT_FD_FOLDER;
    const char *pid_end = skip_digits(dir + 6);
    if (pid_end == NULL || *pid_end != '/')
        return NOT_FD_FOLDER;
    const char *rest = pid_end + 1;
    if (strncmp(rest, "task/", 5) == 0) {
        const char *tid_end = skip_digits(rest + 5);
        if (tid_end == NULL || *tid_end != '/')
            return NOT_FD_FOLDER;
        rest = tid_end + 1;
    }
    if (strcmp(rest, "fd") != 0)
        return NOT_FD_FOLDER;
    return strtol(dir + 6, NULL, 10) == (long)getpid() ? OWN_FD_FOLDER : OTHER_FD_FOLDER;
}

/* Whether path is an entry of a descriptor table, which the system opens by
 * what the descriptor refers to rather than by the name its link shows. */
static enum FdFolder descriptor_entry(const char *path, int *fd)
{
    char dir[TOOL_PATH_MAX];
    const char *leaf = tool_split_path(path, dir);
    if (!parse_descriptor_number(leaf, fd))
        return NOT_FD_FOLDER;
    if (strcmp(dir, "/proc/self/fd") == 0 || strcmp(dir, "/dev/fd") == 0)
        return OWN_FD_FOLDER;
    char *canonical = realpath(dir, NULL);
    if (canonical == NULL)
        return NOT_FD_FOLDER;
    const enum FdFolder folder = classify_fd_folder(canonical);
    free(canonical);
    return folder;
}

/* A relative link's text joined to its folder, when that is too long as
 * written: the folder it leads to, in its canonical form, may be short
 * enough. */
static int join_canonical(char path[TOOL_PATH_MAX], const char *dir, const char *link)
{
    const size_t size = strlen(dir) + strlen(link) + 2;
    char *joined = (char *)malloc(size);
    if (joined == NULL) {
        errno = ENOMEM;
        return -1;
    }
    snprintf(joined, size, "%s/%s", dir, link);
    char *slash = strrchr(joined, '/');
    *slash = '\0';
    char *canonical = realpath(joined, NULL);
    const int joined_again = canonical == NULL ? -1 : tool_join_path(path, canonical, slash + 1);
    const int err = errno;
    free(canonical);
    free(joined);
    errno = err;
    return joined_again;
}

/* Replaces path, a symbolic link, with the path its link names. */
static int follow_link(char path[TOOL_PATH_MAX])
{
    char link[TOOL_PATH_MAX];
    const ssize_t length = readlink(path, link, sizeof link);
    if (length < 0)
        return -1;
    if ((size_t)length >= sizeof link) {
        errno = ENAMETOOLONG;
        return -1;
    }
    link[length] = '\0';
    if (link[0] == '/')
        return tool_copy_path(path, link);
    char dir[TOOL_PATH_MAX];
    tool_split_path(path, dir);
    if (tool_join_path(path, dir, link) == 0)
        return 0;
    return join_canonical(path, dir, link);
}

static void note_file(struct ToolTarget *target, const struct stat *info)
{
    target->links = (unsigned long)info->st_nlink;
    target->uid = (unsigned long)info->st_uid;
    target->gid = (unsigned long)info->st_gid;
    target->mode = (unsigned)info->st_mode;
}

/* Another process's descriptor is written directly when it leads to a pipe,
 * terminal or device. A file behind it is refused: it would be truncated in
 * place without a temporary file, and the file can be named itself. */
static int other_process_descriptor(struct ToolTarget *target)
{
    struct stat info;
    if (stat(target->path, &info) != 0)
        return -1;
    if (S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) {
        errno = S_ISDIR(info.st_mode) ? EISDIR : EBADF;
        return -1;
    }
    note_file(target, &info);
    target->kind = TARGET_DIRECT;
    return 0;
}

int tool_os_resolve_target(const char *path, struct ToolTarget *target)
{
    if (tool_copy_path(target->path, path) != 0)
        return -1;
    for (int hops = 0;; ++hops) {
        if (hops > 40) {
            errno = ELOOP;
            return -1;
        }
        const enum FdFolder folder = descriptor_entry(target->path, &target->fd);
        if (folder == OWN_FD_FOLDER) {
            target->kind = TARGET_DESCRIPTOR;
            return 0;
        }
        if (folder == OTHER_FD_FOLDER)
            return other_process_descriptor(target);
        struct stat info;
        if (lstat(target->path, &info) != 0) {
            if (errno != ENOENT)
                return -1;
            target->kind = TARGET_NEW; /* also the end of a dangling link */
            return 0;
        }
        if (S_ISLNK(info.st_mode)) {
            if (follow_link(target->path) != 0)
                return -1;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        note_file(target, &info);
        target->kind = S_ISREG(info.st_mode) ? TARGET_REGULAR : TARGET_DIRECT;
        return 0;
    }
}

int tool_os_open_descriptor(int fd)
{
    if (!tool_was_open_at_start(fd) || !descriptor_is_open(fd)) {
        errno = EBADF;
        return -1;
    }
    const int mode = fcntl(fd, F_GETFL);
    if (mode == -1 || (mode & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    /* The descriptor itself, not a new opening of what it names, so the
     * bytes land where the descriptor stands and what the program prints
     * there afterwards follows them. */
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

int tool_os_open_direct(const char *path)
{
    return open(path, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
}

int tool_os_open_in_place(const char *path)
{
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

int tool_os_is_writable(const char *path)
{
    return access(path, W_OK) == 0;
}

/* The target's folder is held open while the output is written, so names
 * are made within it whatever the length of its path. */
int tool_os_open_folder(struct ToolOutput *out, const char *dir)
{
    out->dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (out->dir_fd < 0 && errno == EACCES) /* a folder that may not be listed */
        out->dir_fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return out->dir_fd < 0 ? -1 : 0;
}

void tool_os_close_folder(struct ToolOutput *out)
{
    if (out->dir_fd >= 0)
        close(out->dir_fd);
    out->dir_fd = -1;
}

/* In a sticky folder only the owner of a file or of the folder may replace
 * the file, though others may write it. */
int tool_os_replacing_is_refused(const struct ToolOutput *out, const struct ToolTarget *target)
{
    /* The owner of the file and root need not ask the folder. */
    const uid_t me = geteuid();
    if (me == 0 || me == (uid_t)target->uid)
        return 0;
    struct stat folder;
    return fstat(out->dir_fd, &folder) == 0 && (folder.st_mode & S_ISVTX) && me != folder.st_uid;
}

#if defined(__linux__)
/* Every extended attribute of the file at path given to the new file fd:
 * its access ACL (system.posix_acl_access), user.*, trusted.* and security.*
 * alike. They are set after the mode, so that the ACL's mask stays the ACL's
 * and the group bits are that mask, as they were. */
static int copy_extended_attributes(const char *path, int fd)
{
    ssize_t size = listxattr(path, NULL, 0);
    if (size <= 0)
        return size == 0 || errno == ENOTSUP ? 0 : -1;
    char *names = (char *)malloc((size_t)size);
    if (names == NULL)
        return -1;
    size = listxattr(path, names, (size_t)size);
    int copied = size >= 0;
    for (ssize_t at = 0; copied && at < size; at += (ssize_t)strlen(names + at) + 1) {
        const char *name = names + at;
        const ssize_t length = getxattr(path, name, NULL, 0);
        void *value = length >= 0 ? malloc(length > 0 ? (size_t)length : 1) : NULL;
        copied = value != NULL && getxattr(path, name, value, (size_t)length) == length
                 && fsetxattr(fd, name, value, (size_t)length, 0) == 0;
        free(value);
    }
    free(names);
    return copied ? 0 : -1;
}
#else
static int copy_extended_attributes(const char *path, int fd)
{
    (void)path;
    (void)fd;
    return 0;
}
#endif

int tool_os_copy_owner_and_mode(int fd, const struct ToolTarget *target)
{
    /* Owner first: changing it clears set-id bits that the mode restores.
     * Where the owner cannot be set, the group may still be. */
    if (fchown(fd, (uid_t)target->uid, (gid_t)target->gid) != 0)
        (void)!fchown(fd, (uid_t)-1, (gid_t)target->gid);
    /* A file left private is no failure of the output. */
    (void)!fchmod(fd, (mode_t)(target->mode & 07777));
    return copy_extended_attributes(target->path, fd);
}

#if defined(O_TMPFILE)
/* An unnamed file in the folder, or -1. It can be linked in only through
 * /proc/self/fd, so without /proc it is given up. */
static int open_unnamed(const struct ToolOutput *out)
{
    const int fd =
        openat(out->dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, out->target_exists ? 0600 : 0666);
    if (fd < 0)
        return -1;
    char proc_path[64];
    snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    if (access(proc_path, F_OK) != 0) {
        close(fd);
        errno = EOPNOTSUPP;
        return -1;
    }
    return fd;
}
#endif

/* A named temporary file in the folder, created exclusively; its name is
 * held for removal by the cleanup signals from the moment it exists. */
static int create_named_temp(struct ToolOutput *out, const char *leaf)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        tool_temp_leaf(out->temp, leaf, attempt);
        tool_os_block_cleanup_signals(1);
        const int fd = openat(out->dir_fd, out->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              out->target_exists ? 0600 : 0666);
        const int err = errno;
        if (fd >= 0)
            tool_hold_name(out->dir_fd, out->temp);
        tool_os_block_cleanup_signals(0);
        if (fd >= 0)
            return fd;
        out->temp[0] = '\0';
        if (err != EEXIST) {
            errno = err;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

int tool_os_make_temporary(struct ToolOutput *out, const char *dir, const char *leaf, unsigned flags)
{
    (void)dir;
#if defined(O_TMPFILE)
    if (!(flags & TOOL_OUTPUT_NO_UNNAMED)) {
        const int fd = open_unnamed(out);
        if (fd >= 0) {
            out->kind = TOOL_OUTPUT_UNNAMED;
            return fd;
        }
        /* Only a file system without unnamed files falls back to a name. */
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return -1;
    }
#else
    (void)flags;
#endif
    out->kind = TOOL_OUTPUT_NAMED_TEMP;
    return create_named_temp(out, leaf);
}

#if defined(O_TMPFILE)
/* Gives the unnamed file the target's name: a new target directly, an
 * existing one through a short-lived name renamed over it. The cleanup
 * signals stay blocked from the link to the rename, so that no signal ends
 * the process while that name exists, and no handler need be put in place
 * to remove it: one that comes meanwhile is taken once the file is in the
 * target's place or its name is gone. */
static int link_unnamed(struct ToolOutput *out, const char *leaf)
{
    char proc_path[64];
    snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fileno(out->file));
    if (!out->target_exists) {
        if (linkat(AT_FDCWD, proc_path, out->dir_fd, leaf, AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != EEXIST)
            return -1;
    }
    tool_os_block_cleanup_signals(1);
    int linked = -1;
    int err = EEXIST;
    for (unsigned attempt = 0; attempt < 100 && linked != 0 && err == EEXIST; ++attempt) {
        tool_temp_leaf(out->temp, leaf, attempt);
        linked = linkat(AT_FDCWD, proc_path, out->dir_fd, out->temp, AT_SYMLINK_FOLLOW);
        err = errno;
    }
    int renamed = -1;
    if (linked == 0) {
        renamed = renameat(out->dir_fd, out->temp, out->dir_fd, leaf);
        err = errno;
        if (renamed != 0)
            unlinkat(out->dir_fd, out->temp, 0);
    }
    out->temp[0] = '\0';
    tool_os_block_cleanup_signals(0);
    errno = err;
    return renamed;
}
#endif

/* A named temporary file here lasts until it is removed. */
int tool_os_keep_temporary(struct ToolOutput *out)
{
    (void)out;
    return 0;
}

/* The new name is made to last: the folder is synced too. */
int tool_os_put_in_place(struct ToolOutput *out)
{
    char dir[TOOL_PATH_MAX];
    const char *leaf = tool_split_path(out->target, dir);
    int placed = -1;
#if defined(O_TMPFILE)
    if (out->kind == TOOL_OUTPUT_UNNAMED)
        placed = link_unnamed(out, leaf);
#endif
    if (out->kind == TOOL_OUTPUT_NAMED_TEMP) {
        placed = renameat(out->dir_fd, out->temp, out->dir_fd, leaf);
        if (placed == 0) {
            out->temp[0] = '\0';
            tool_release_name();
        }
    }
    return placed;
}

void tool_os_remove_temp(struct ToolOutput *out)
{
    unlinkat(out->dir_fd, out->temp, 0);
}

/* EINVAL, ENOTSUP and EBADF (a folder opened only as a path) say the file
 * system cannot sync a folder; any other error is a sync that failed. */
int tool_os_sync_folder(int dir_fd)
{
    if (dir_fd < 0 || fsync(dir_fd) == 0)
        return 0;
    return errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EBADF ? 0 : -1;
}

/* A card or disk written directly is synced as dd conv=fsync does. */
int tool_os_sync_direct(FILE *file)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISBLK(info.st_mode))
        return 0;
    return fsync(fileno(file));
}

int tool_os_stage_temporary(struct ToolOutput *out)
{
    (void)out;
    return 0;
}

#if defined(__linux__)
/* syncfs reports write-back errors from Linux 5.8 on; before, it says
 * nothing of them, and each file is synced instead. */
static int syncfs_reports_errors(void)
{
    static int answer = -1;
    if (answer < 0) {
        struct utsname name;
        int major = 0, minor = 0;
        answer = uname(&name) == 0 && sscanf(name.release, "%d.%d", &major, &minor) == 2
                 && (major > 5 || (major == 5 && minor >= 8));
    }
    return answer;
}

/* A folder opened as a path alone cannot be synced as a whole. */
static int syncs_whole_file_system(int dir_fd)
{
    if (!syncfs_reports_errors())
        return 0;
    const int flags = fcntl(dir_fd, F_GETFL);
#ifdef O_PATH
    return dir_fd >= 0 && flags != -1 && !(flags & O_PATH);
#else
    return dir_fd >= 0 && flags != -1;
#endif
}
#endif

/* Linux syncs the staged files of a folder at once with syncfs, which
 * reports any write-back error on the file system since the folder was
 * opened: one sync for the lot, where one per file costs a journal commit
 * each. */
int tool_os_sync_staged_file(FILE *file, int dir_fd)
{
#if defined(__linux__)
    if (syncs_whole_file_system(dir_fd))
        return 0;
#else
    (void)dir_fd;
#endif
    return tool_os_sync(file);
}

int tool_os_sync_staged_folder(int dir_fd)
{
#if defined(__linux__)
    if (syncs_whole_file_system(dir_fd))
        return syncfs(dir_fd);
#else
    (void)dir_fd;
#endif
    return 0;
}

int tool_os_folder_identity(int dir_fd, uint64_t *device, uint64_t *number)
{
    struct stat info;
    if (dir_fd < 0 || fstat(dir_fd, &info) != 0)
        return -1;
    *device = (uint64_t)info.st_dev;
    *number = (uint64_t)info.st_ino;
    return 0;
}

#if defined(__linux__)
/* The lock is a name in Linux's abstract socket namespace, bound by one
 * process at a time: it leaves no file, cannot meet a lock a build script
 * holds on the folder, and is let go when the process ends. */
int tool_os_lock_folder(uint64_t device, uint64_t number)
{
    const int lock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lock < 0)
        return -1;
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const int length =
        snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "zx-tools/commit/%llx/%llx",
                 (unsigned long long)device, (unsigned long long)number);
    const socklen_t size = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + (size_t)length);
    while (bind(lock, (const struct sockaddr *)&address, size) != 0) {
        if (errno != EADDRINUSE) {
            close(lock);
            return -1;
        }
        const struct timespec pause = {0, 5 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    return lock;
}
#else
int tool_os_lock_folder(uint64_t device, uint64_t number)
{
    (void)device;
    (void)number;
    return -1;
}
#endif

void tool_os_unlock_folder(int lock)
{
    if (lock >= 0)
        close(lock);
}

void tool_os_remove_name(int handle, const char *name)
{
    unlinkat(handle, name, 0);
}

int tool_os_sync(FILE *file)
{
#if defined(__linux__)
    return fdatasync(fileno(file));
#else
    return fsync(fileno(file));
#endif
}

FILE *tool_os_stream(int fd)
{
    return fdopen(fd, "wb");
}

int tool_os_close(int fd)
{
    return close(fd);
}

/* ---- Cleaning up a named temporary file on a signal ------------------------ */

/* Every signal whose default action ends the process and that a handler
 * may catch, but for the faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
 * SIGTRAP, SIGSYS), after which the process must not go on running code. */
static const int k_cleanup_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
    SIGPIPE,   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
enum { CLEANUP_SIGNALS = sizeof k_cleanup_signals / sizeof k_cleanup_signals[0] };

static char g_held_name[TOOL_PATH_MAX];
static volatile int g_held_folder = -1; /* the folder the name is in */
static int g_installed[CLEANUP_SIGNALS];
static struct sigaction g_previous[CLEANUP_SIGNALS];

int tool_os_keep_held_name(int handle, const char *name)
{
    strcpy(g_held_name, name);
    g_held_folder = handle;
    return 0;
}

void tool_os_remove_held_name(void)
{
    unlinkat(g_held_folder, g_held_name, 0);
}

void tool_os_install_cleanup(void (*handler)(int))
{
    for (int i = 0; i < CLEANUP_SIGNALS; ++i) {
        sigaction(k_cleanup_signals[i], NULL, &g_previous[i]);
        g_installed[i] = g_previous[i].sa_handler != SIG_IGN;
        if (!g_installed[i])
            continue;
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(k_cleanup_signals[i], &action, NULL);
    }
}

void tool_os_restore_cleanup(void)
{
    g_held_folder = -1;
    for (int i = 0; i < CLEANUP_SIGNALS; ++i) {
        if (g_installed[i])
            sigaction(k_cleanup_signals[i], &g_previous[i], NULL);
        g_installed[i] = 0;
    }
}

void tool_os_block_cleanup_signals(int block)
{
    sigset_t set;
    sigemptyset(&set);
    for (int i = 0; i < CLEANUP_SIGNALS; ++i)
        sigaddset(&set, k_cleanup_signals[i]);
    pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, NULL);
}

void tool_mask_cleanup_signals(int block)
{
    tool_os_block_cleanup_signals(block);
}
