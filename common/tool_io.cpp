#include "tool_io.h"

#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

/* ---- Numbers ------------------------------------------------------------ */

int tool_parse_u32(const char *text, uint32_t *value)
{
    const char *p = text;
    while (isspace((unsigned char)*p))
        ++p;
    int negative = 0;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    /* strtoull would take a second sign or more blanks here: refuse them. */
    if (!isdigit((unsigned char)*p))
        return 0;
    errno = 0;
    char *end = NULL;
    const unsigned long long magnitude = strtoull(p, &end, 0);
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull)
        return 0;
    const uint32_t low = (uint32_t)magnitude;
    *value = negative ? (uint32_t)(0u - low) : low;
    return 1;
}

/* ---- Standard descriptors ----------------------------------------------- */

static int g_std_closed[3];

static int descriptor_is_open(int fd)
{
#ifdef _WIN32
    return _get_osfhandle(fd) != -1;
#else
    return fcntl(fd, F_GETFD) != -1;
#endif
}

void tool_note_std_descriptors(void)
{
    for (int fd = 0; fd < 3; ++fd)
        g_std_closed[fd] = !descriptor_is_open(fd);
}

void tool_protect_std_descriptors(void)
{
    tool_note_std_descriptors();
#ifndef _WIN32
    for (int fd = 0; fd < 3; ++fd) {
        if (!g_std_closed[fd])
            continue;
        const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
#endif
}

/* ---- Inputs ------------------------------------------------------------- */

int tool_input_size(FILE *file, uint64_t *size)
{
#ifdef _WIN32
    struct _stat64 info;
    if (_fstat64(_fileno(file), &info) != 0)
        return -1;
    const int is_dir = (info.st_mode & _S_IFMT) == _S_IFDIR;
    const int sizable = (info.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat info;
    if (fstat(fileno(file), &info) != 0)
        return -1;
    const int is_dir = S_ISDIR(info.st_mode);
    const int sizable = S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
#endif
    if (is_dir || !sizable) {
        errno = is_dir ? EISDIR : ESPIPE;
        return -1;
    }
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return -1;
    const long long end = _ftelli64(file);
    if (end < 0 || _fseeki64(file, 0, SEEK_SET) != 0)
        return -1;
#else
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(file);
    if (end < 0 || fseeko(file, 0, SEEK_SET) != 0)
        return -1;
#endif
    *size = (uint64_t)end;
    return 0;
}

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
        return -1;
    }
    return fread(*data, 1, length, file) == length ? 0 : -1;
}

/* ---- Paths -------------------------------------------------------------- */

static int copy_path(char *dst, const char *src)
{
    const size_t length = strlen(src);
    if (length >= TOOL_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(dst, src, length + 1);
    return 0;
}

static int is_separator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

/* Writes the folder part of path to dir ("." when there is none) and returns
 * the last component. */
static const char *split_path(const char *path, char dir[TOOL_PATH_MAX])
{
    const char *leaf = path;
    for (const char *p = path; *p; ++p) {
        if (is_separator(*p))
            leaf = p + 1;
    }
    if (leaf == path) {
        strcpy(dir, ".");
    } else {
        const size_t length = leaf - path == 1 ? 1 : (size_t)(leaf - path - 1);
        memcpy(dir, path, length);
        dir[length] = '\0';
    }
    return leaf;
}

/* ---- Cleaning up a named temporary file on a signal ------------------------ */

#ifdef _WIN32
static const int k_cleanup_signals[] = {SIGINT, SIGTERM};
#else
static const int k_cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
#endif
enum { CLEANUP_SIGNALS = sizeof k_cleanup_signals / sizeof k_cleanup_signals[0] };

static char g_held_name[TOOL_PATH_MAX];
static volatile sig_atomic_t g_holding;
static int g_installed[CLEANUP_SIGNALS];
#ifndef _WIN32
static struct sigaction g_previous[CLEANUP_SIGNALS];
#endif

static void remove_held_name(int sig)
{
    if (g_holding) {
#ifdef _WIN32
        _unlink(g_held_name);
#else
        unlink(g_held_name);
#endif
        g_holding = 0;
    }
    /* End as the signal would have ended the process. */
    signal(sig, SIG_DFL);
    raise(sig);
}

#ifdef _WIN32
static void block_cleanup_signals(int block)
{
    (void)block;
}
#else
static void block_cleanup_signals(int block)
{
    sigset_t set;
    sigemptyset(&set);
    for (int i = 0; i < CLEANUP_SIGNALS; ++i)
        sigaddset(&set, k_cleanup_signals[i]);
    sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, NULL);
}
#endif

/* Makes the cleanup signals remove name before they end the process. A
 * signal that is ignored stays ignored. Called with the signals blocked. */
static void hold_name(const char *name)
{
    strcpy(g_held_name, name);
    g_holding = 1;
    for (int i = 0; i < CLEANUP_SIGNALS; ++i) {
#ifdef _WIN32
        void (*previous)(int) = signal(k_cleanup_signals[i], remove_held_name);
        if (previous == SIG_IGN)
            signal(k_cleanup_signals[i], SIG_IGN);
        g_installed[i] = previous != SIG_IGN;
#else
        struct sigaction action;
        memset(&action, 0, sizeof action);
        sigaction(k_cleanup_signals[i], NULL, &g_previous[i]);
        g_installed[i] = g_previous[i].sa_handler != SIG_IGN;
        if (!g_installed[i])
            continue;
        action.sa_handler = remove_held_name;
        sigemptyset(&action.sa_mask);
        sigaction(k_cleanup_signals[i], &action, NULL);
#endif
    }
}

static void release_name(void)
{
    block_cleanup_signals(1);
    g_holding = 0;
    for (int i = 0; i < CLEANUP_SIGNALS; ++i) {
        if (!g_installed[i])
            continue;
#ifdef _WIN32
        signal(k_cleanup_signals[i], SIG_DFL);
#else
        sigaction(k_cleanup_signals[i], &g_previous[i], NULL);
#endif
        g_installed[i] = 0;
    }
    block_cleanup_signals(0);
}

/* A name for a temporary file beside leaf in dir: ".<leaf>.<pid>-<n>.tmp",
 * with leaf shortened so the name stays within 255 bytes. */
static int temp_name(char out[TOOL_PATH_MAX], const char *dir, const char *leaf, unsigned attempt)
{
    char suffix[48];
#ifdef _WIN32
    snprintf(suffix, sizeof suffix, ".%ld-%u.tmp", (long)_getpid(), attempt);
#else
    snprintf(suffix, sizeof suffix, ".%ld-%u.tmp", (long)getpid(), attempt);
#endif
    const int room = (int)(255 - 1 - strlen(suffix));
    const int length = snprintf(out, TOOL_PATH_MAX, "%s/.%.*s%s", dir, room, leaf, suffix);
    if (length < 0 || length >= TOOL_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

static int remove_file(const char *path)
{
#ifdef _WIN32
    return _unlink(path);
#else
    return unlink(path);
#endif
}

/* Moves the complete file from over to, replacing what is there. */
static int replace_file(const char *from, const char *to)
{
#ifdef _WIN32
    wchar_t wide_from[TOOL_PATH_MAX];
    wchar_t wide_to[TOOL_PATH_MAX];
    if (!MultiByteToWideChar(CP_ACP, 0, from, -1, wide_from, TOOL_PATH_MAX)
        || !MultiByteToWideChar(CP_ACP, 0, to, -1, wide_to, TOOL_PATH_MAX)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    /* Never remove-then-rename: another process holding the old file open
     * would make that lose both files. */
    if (MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    errno = GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_SHARING_VIOLATION ? EACCES : EIO;
    return -1;
#else
    return rename(from, to);
#endif
}

static int sync_file(FILE *file)
{
#ifdef _WIN32
    return _commit(_fileno(file));
#elif defined(__linux__)
    return fdatasync(fileno(file));
#else
    return fsync(fileno(file));
#endif
}

/* ---- Where an output goes --------------------------------------------------- */

enum TargetKind {
    TARGET_DESCRIPTOR, /* one of this process's descriptors */
    TARGET_DIRECT,     /* a device, FIFO, socket or another process's descriptor */
    TARGET_REGULAR,
    TARGET_NEW,
};

struct Target {
    enum TargetKind kind;
    int fd;
#ifdef _WIN32
    struct _stat64 info;
#else
    struct stat info;
#endif
    char path[TOOL_PATH_MAX];
};

#ifdef _WIN32

static int resolve_target(const char *path, struct Target *target)
{
    if (copy_path(target->path, path) != 0)
        return -1;
    if (_stat64(path, &target->info) != 0) {
        if (errno != ENOENT)
            return -1;
        target->kind = TARGET_NEW;
        return 0;
    }
    if ((target->info.st_mode & _S_IFMT) == _S_IFDIR) {
        errno = EISDIR;
        return -1;
    }
    target->kind = (target->info.st_mode & _S_IFMT) == _S_IFREG ? TARGET_REGULAR : TARGET_DIRECT;
    return 0;
}

#else

static int parse_descriptor_number(const char *text, int *fd)
{
    if (*text == '\0' || strlen(text) > 9)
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
    const char *leaf = split_path(path, dir);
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
        return copy_path(path, link);
    char dir[TOOL_PATH_MAX];
    split_path(path, dir);
    if (snprintf(path, TOOL_PATH_MAX, "%s/%s", dir, link) >= TOOL_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

static int resolve_target(const char *path, struct Target *target)
{
    if (copy_path(target->path, path) != 0)
        return -1;
    for (int hops = 0;; ++hops) {
        if (hops > 40) {
            errno = ELOOP;
            return -1;
        }
        const enum FdFolder folder = descriptor_entry(target->path, &target->fd);
        if (folder != NOT_FD_FOLDER) {
            target->kind = folder == OWN_FD_FOLDER ? TARGET_DESCRIPTOR : TARGET_DIRECT;
            return 0;
        }
        if (lstat(target->path, &target->info) != 0) {
            if (errno != ENOENT)
                return -1;
            target->kind = TARGET_NEW; /* also the end of a dangling link */
            return 0;
        }
        if (S_ISLNK(target->info.st_mode)) {
            if (follow_link(target->path) != 0)
                return -1;
            continue;
        }
        if (S_ISDIR(target->info.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        target->kind = S_ISREG(target->info.st_mode) ? TARGET_REGULAR : TARGET_DIRECT;
        return 0;
    }
}

#endif

/* ---- Opening ------------------------------------------------------------ */

static int attach_stream(struct ToolOutput *out, int fd, enum ToolOutputKind kind)
{
#ifdef _WIN32
    out->file = _fdopen(fd, "wb");
#else
    out->file = fdopen(fd, "wb");
#endif
    if (out->file == NULL) {
        const int err = errno;
#ifdef _WIN32
        _close(fd);
#else
        close(fd);
#endif
        if (kind == TOOL_OUTPUT_NAMED_TEMP) {
            remove_file(out->temp);
            release_name();
        }
        errno = err;
        return -1;
    }
    out->kind = kind;
    /* Unbuffered, so a device's error shows in the write that met it. */
    if (kind == TOOL_OUTPUT_DIRECT)
        setvbuf(out->file, NULL, _IONBF, 0);
    return 0;
}

static int open_direct(struct ToolOutput *out, const char *path)
{
#ifdef _WIN32
    const int fd = _open(path, _O_WRONLY | _O_BINARY);
#else
    const int fd = open(path, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
#endif
    return fd < 0 ? -1 : attach_stream(out, fd, TOOL_OUTPUT_DIRECT);
}

static int open_in_place(struct ToolOutput *out, const char *path)
{
#ifdef _WIN32
    const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
    return fd < 0 ? -1 : attach_stream(out, fd, TOOL_OUTPUT_IN_PLACE);
}

/* A named temporary file in dir, created exclusively. Its name is held for
 * removal by the cleanup signals from the moment it exists. */
static int create_named_temp(struct ToolOutput *out, const char *dir, const char *leaf, int exists)
{
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        if (temp_name(out->temp, dir, leaf, attempt) != 0)
            return -1;
        block_cleanup_signals(1);
#ifdef _WIN32
        (void)exists;
        const int fd = _open(out->temp, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        /* Private until it is complete; commit gives it the old file's mode. */
        const int fd = open(out->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
#endif
        const int err = errno;
        if (fd >= 0)
            hold_name(out->temp);
        block_cleanup_signals(0);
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

#if defined(O_TMPFILE)
/* An unnamed file in dir, or -1. It can be linked in only through
 * /proc/self/fd, so without /proc it is given up. */
static int open_unnamed(const char *dir, int exists)
{
    const int fd = open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, exists ? 0600 : 0666);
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

static int make_temporary(struct ToolOutput *out, const char *dir, const char *leaf, unsigned flags)
{
#if defined(O_TMPFILE)
    if (!(flags & TOOL_OUTPUT_NO_UNNAMED)) {
        const int fd = open_unnamed(dir, out->target_exists);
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
    return create_named_temp(out, dir, leaf, out->target_exists);
}

static void copy_owner_and_mode(int fd, const struct Target *target)
{
#ifdef _WIN32
    (void)fd;
    (void)target;
#else
    /* Owner first: changing it clears set-id bits that the mode restores.
     * Where the owner cannot be set, the group may still be. */
    if (fchown(fd, target->info.st_uid, target->info.st_gid) != 0)
        (void)!fchown(fd, (uid_t)-1, target->info.st_gid);
    /* A file left private is no failure of the output. */
    (void)!fchmod(fd, target->info.st_mode & 07777);
#endif
}

static int no_room_for_temp(int err)
{
    return err == EACCES || err == EPERM || err == EROFS;
}

static int open_replacing(struct ToolOutput *out, const struct Target *target, unsigned flags)
{
    char dir[TOOL_PATH_MAX];
    const char *leaf = split_path(target->path, dir);
    if (*leaf == '\0') { /* a trailing separator names a folder */
        errno = EISDIR;
        return -1;
    }
    const int fd = make_temporary(out, dir, leaf, flags);
    if (fd < 0)
        return no_room_for_temp(errno) ? open_in_place(out, target->path) : -1;
    if (out->target_exists)
        copy_owner_and_mode(fd, target);
    return attach_stream(out, fd, out->kind);
}

#ifdef _WIN32
static int open_descriptor(struct ToolOutput *out, int fd)
{
    (void)out;
    (void)fd;
    errno = EBADF;
    return -1;
}

static int has_other_links(const struct Target *target)
{
    (void)target;
    return 0;
}

static int is_writable(const char *path)
{
    return _access(path, 2) == 0;
}
#else
static int open_descriptor(struct ToolOutput *out, int fd)
{
    if ((fd <= 2 && g_std_closed[fd]) || !descriptor_is_open(fd)) {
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
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return copy < 0 ? -1 : attach_stream(out, copy, TOOL_OUTPUT_DIRECT);
}

static int has_other_links(const struct Target *target)
{
    return target->info.st_nlink > 1;
}

static int is_writable(const char *path)
{
    return access(path, W_OK) == 0;
}
#endif

int tool_output_open(struct ToolOutput *out, const char *path, unsigned flags)
{
    out->file = NULL;
    out->kind = TOOL_OUTPUT_DIRECT;
    out->target_exists = 0;
    out->target[0] = '\0';
    out->temp[0] = '\0';
    if (*path == '\0') {
        errno = ENOENT;
        return -1;
    }

    struct Target target;
    if (resolve_target(path, &target) != 0)
        return -1;
    memcpy(out->target, target.path, sizeof out->target);
    out->target_exists = target.kind != TARGET_NEW;
    switch (target.kind) {
    case TARGET_DESCRIPTOR:
        return open_descriptor(out, target.fd);
    case TARGET_DIRECT:
        return open_direct(out, target.path);
    case TARGET_REGULAR:
        /* A file the process may not write stays as it is, though its
         * folder would let a new file take its place. */
        if (!is_writable(target.path))
            return -1;
        if (has_other_links(&target))
            return open_in_place(out, target.path);
        break;
    case TARGET_NEW:
        break;
    }
    return open_replacing(out, &target, flags);
}

/* ---- Committing ----------------------------------------------------------- */

#if defined(O_TMPFILE)
/* Gives the unnamed file the target's name: a new target directly, an
 * existing one through a short-lived name renamed over it. */
static int link_unnamed(struct ToolOutput *out)
{
    char proc_path[64];
    snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fileno(out->file));
    if (!out->target_exists) {
        if (linkat(AT_FDCWD, proc_path, AT_FDCWD, out->target, AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != EEXIST)
            return -1;
    }
    char dir[TOOL_PATH_MAX];
    const char *leaf = split_path(out->target, dir);
    int linked = -1;
    for (unsigned attempt = 0; attempt < 100 && linked != 0; ++attempt) {
        if (temp_name(out->temp, dir, leaf, attempt) != 0)
            return -1;
        block_cleanup_signals(1);
        linked = linkat(AT_FDCWD, proc_path, AT_FDCWD, out->temp, AT_SYMLINK_FOLLOW);
        const int err = errno;
        if (linked == 0)
            hold_name(out->temp);
        block_cleanup_signals(0);
        if (linked != 0 && err != EEXIST) {
            out->temp[0] = '\0';
            errno = err;
            return -1;
        }
    }
    if (linked != 0)
        return -1;
    const int renamed = rename(out->temp, out->target);
    const int err = errno;
    if (renamed != 0)
        unlink(out->temp);
    release_name();
    out->temp[0] = '\0';
    errno = err;
    return renamed;
}
#endif

static enum ToolCommitStatus close_output(struct ToolOutput *out)
{
    FILE *file = out->file;
    out->file = NULL;
    return fclose(file) == 0 ? TOOL_COMMIT_OK : TOOL_COMMIT_WRITE_FAILED;
}

enum ToolCommitStatus tool_output_commit(struct ToolOutput *out)
{
    const int synced =
        fflush(out->file) == 0 && (out->kind == TOOL_OUTPUT_DIRECT || sync_file(out->file) == 0);
    if (!synced) {
        tool_output_discard(out);
        return TOOL_COMMIT_WRITE_FAILED;
    }
    switch (out->kind) {
#if defined(O_TMPFILE)
    case TOOL_OUTPUT_UNNAMED:
        if (link_unnamed(out) != 0) {
            tool_output_discard(out);
            return TOOL_COMMIT_REPLACE_FAILED;
        }
        return close_output(out);
#endif
    case TOOL_OUTPUT_NAMED_TEMP: {
        const enum ToolCommitStatus closed = close_output(out);
        if (closed != TOOL_COMMIT_OK) {
            tool_output_discard(out);
            return closed;
        }
        if (replace_file(out->temp, out->target) != 0) {
            tool_output_discard(out);
            return TOOL_COMMIT_REPLACE_FAILED;
        }
        out->temp[0] = '\0';
        release_name();
        return TOOL_COMMIT_OK;
    }
    default:
        return close_output(out);
    }
}

void tool_output_discard(struct ToolOutput *out)
{
    const int err = errno;
    if (out->file != NULL) {
        fclose(out->file);
        out->file = NULL;
    }
    if (out->kind == TOOL_OUTPUT_NAMED_TEMP && out->temp[0] != '\0') {
        remove_file(out->temp);
        out->temp[0] = '\0';
        release_name();
    }
    errno = err;
}
