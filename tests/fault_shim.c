// SPDX-License-Identifier: Apache-2.0
/* A test-only fault injector, loaded into a program with LD_PRELOAD (Linux).
 * Its constructor installs a seccomp filter on the program's system calls, so
 * it sees every call however it is made, the C library's own stdio writes
 * included, and a supervisor thread answers the calls the filter hands it.
 * Each fault is asked for by an environment variable; with none set it does
 * nothing:
 *
 *   ZX_SHIM_FSYNC_DIR_EIO=1     fsync/fdatasync/syncfs on a folder fail with EIO
 *   ZX_SHIM_FSYNC_DIR_EINVAL=1  ... with EINVAL (a file system that cannot sync folders)
 *   ZX_SHIM_FSYNC_BLOCK_EIO=1   fsync/fdatasync on a block device fail with EIO
 *   ZX_SHIM_WRITE_EINTR=N       the first N writes to a regular file or block
 *                               device (descriptors above 2) fail with EINTR, writing nothing
 *   ZX_SHIM_NO_TMPFILE=1        open(O_TMPFILE) fails with EOPNOTSUPP, as on a
 *                               file system without unnamed files
 *   ZX_SHIM_SIGNAL_AT_WRITE=S   at the first write to a regular file (above 2)
 *                               the process is sent signal number S, and that
 *                               write waits for it: it goes on only where S is
 *                               ignored. The shim says on standard error
 *                               "zx_shim: signal S at a write to PATH", and
 *                               makes no core file (SIGQUIT, SIGXCPU).
 *   ZX_SHIM_AT_WRITE_NUMBER=N   the signal comes at the Nth such write instead
 *   ZX_SHIM_WRITE_ENOSPC_AFTER=N  writes to a regular file after the first N
 *                               fail with ENOSPC, as on a full disk
 *   ZX_SHIM_FSYNC_FILE_EIO=1    fsync/fdatasync on a regular file fail with EIO,
 *                               and so does syncfs, which syncs a file system's files
 *   ZX_SHIM_SYNC_LOG=PATH       each sync, rename and link the program makes is
 *                               appended to the file PATH as one line, in the
 *                               order they were made: "CALL file INODE FILE" or
 *                               "CALL dir INODE FOLDER" for fsync, fdatasync and
 *                               syncfs; "rename OLD NEW" for rename, renameat and
 *                               renameat2; "link OLD NEW" for link and linkat.
 *                               Paths as /proc shows them: a relative name joined
 *                               to its folder, /proc/self/fd/N replaced by the
 *                               file it leads to
 *   ZX_SHIM_SHRINK_AT_READ=NAME the first read or mapping of a regular file
 *                               whose name (last component) is NAME first cuts
 *                               the file to half its length, as if it shrank
 *                               after its size was taken
 *   ZX_SHIM_GROW_AT_READ=NAME   the same, but the file first grows to twice its
 *                               length (zero bytes added), as if it grew after
 *                               its size was taken
 *
 * Where the filter cannot be installed the program ends at once with status
 * 125 and "zx_shim: cannot install" on standard error. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Where the low 32 bits of a 64-bit argument lie, the half the filter reads. */
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define LOW_HALF 4u
#else
#define LOW_HALF 0u
#endif

static int g_dir_errno;
static int g_block_eio;
static long g_eintr_left;
static int g_signal;
static int g_signalled;
static long g_write_number; /* writes to regular files so far */
static long g_signal_at = 1;
static long g_enospc_after = -1;
static int g_listener = -1;
static int g_file_eio;
static int g_log = -1;
static const char *g_shrink_name;
static int g_shrunk;
static const char *g_grow_name;
static int g_grown;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_ready = PTHREAD_COND_INITIALIZER;

static long env_number(const char *name)
{
    const char *value = getenv(name);
    return value != NULL ? strtol(value, NULL, 10) : 0;
}

static void say(const char *text)
{
    /* Standard error is no descriptor the filter hands over. */
    (void)!write(2, text, strlen(text));
}

static int is_sync(int nr)
{
    return nr == SYS_fsync || nr == SYS_fdatasync || nr == SYS_syncfs;
}

/* The calls that give a file a name: renames and links. */
static int is_naming(int nr)
{
    switch (nr) {
#ifdef SYS_rename
    case SYS_rename:
#endif
#ifdef SYS_link
    case SYS_link:
#endif
#ifdef SYS_renameat2
    case SYS_renameat2:
#endif
    case SYS_renameat:
    case SYS_linkat:
        return 1;
    default:
        return 0;
    }
}

static int is_read(int nr)
{
    return nr == SYS_read || nr == SYS_readv || nr == SYS_pread64 || nr == SYS_preadv;
}

/* What descriptor fd leads to, as /proc shows it ("" when it cannot say). */
static void fd_path(int fd, char *path, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, size - 1);
    path[length > 0 ? length : 0] = '\0';
}

/* A name as a call takes it from folder dirfd: joined to that folder
 * unless it is absolute. The name lies in this process's own memory, which
 * the supervisor shares. */
static void full_name(long dirfd, const char *name, char *out, size_t size)
{
    if (name == NULL) {
        snprintf(out, size, "(null)");
        return;
    }
    /* A file linked in through its descriptor: the file it leads to. */
    int fd = -1;
    if (sscanf(name, "/proc/self/fd/%d", &fd) == 1) {
        fd_path(fd, out, size);
        return;
    }
    if (name[0] == '/') {
        snprintf(out, size, "%s", name);
        return;
    }
    char dir[4096];
    if ((int)dirfd == AT_FDCWD) {
        if (getcwd(dir, sizeof dir) == NULL)
            dir[0] = '\0';
    } else {
        fd_path((int)dirfd, dir, sizeof dir);
    }
    snprintf(out, size, "%s/%s", dir, name);
}

static void log_line(const char *text)
{
    if (g_log >= 0)
        (void)!write(g_log, text, strlen(text));
}

static void log_naming(const struct seccomp_notif *req)
{
    if (g_log < 0)
        return;
    const unsigned long long *a = req->data.args;
    const int nr = req->data.nr;
    int at = nr == SYS_renameat || nr == SYS_linkat; /* (dirfd, name, dirfd, name) */
#ifdef SYS_renameat2
    at = at || nr == SYS_renameat2;
#endif
    char from[4200], to[4200];
    full_name(at ? (long)a[0] : AT_FDCWD, (const char *)(uintptr_t)a[at ? 1 : 0], from, sizeof from);
    full_name(at ? (long)a[2] : AT_FDCWD, (const char *)(uintptr_t)a[at ? 3 : 1], to, sizeof to);
    int is_link = nr == SYS_linkat;
#ifdef SYS_link
    is_link = is_link || nr == SYS_link;
#endif
    char text[8500];
    snprintf(text, sizeof text, "%s %s %s\n", is_link ? "link" : "rename", from, to);
    log_line(text);
}

static void log_sync(int nr, int fd, const struct stat *info)
{
    if (g_log < 0)
        return;
    char path[4096];
    fd_path(fd, path, sizeof path);
    const char *call = nr == SYS_fsync ? "fsync" : nr == SYS_fdatasync ? "fdatasync" : "syncfs";
    char text[4200];
    snprintf(text, sizeof text, "%s %s %llu %s\n", call, S_ISDIR(info->st_mode) ? "dir" : "file",
             (unsigned long long)info->st_ino, path);
    log_line(text);
}

/* The first read of the file named name (g_shrink_name, g_grow_name) sets
 * its length to length first; *done says it has been. */
static void resize_if_named(int fd, const char *name, int *done, off_t length)
{
    if (name == NULL || *done)
        return;
    char path[4096];
    fd_path(fd, path, sizeof path);
    const char *slash = strrchr(path, '/');
    if (strcmp(slash != NULL ? slash + 1 : path, name) != 0)
        return;
    *done = 1;
    if (truncate(path, length) != 0)
        say("zx_shim: cannot change the file's length\n");
}

/* The answer to one call: 0 to let it run, else the error it fails with;
 * -1 to leave it waiting (the process is about to end by a signal). */
static int decide(const struct seccomp_notif *req)
{
    /* A call of a process started from this one, which inherited the
     * filter, is its own business. */
    char task[64];
    snprintf(task, sizeof task, "/proc/self/task/%u", req->pid);
    if (access(task, F_OK) != 0)
        return 0;
    if (is_naming(req->data.nr)) {
        log_naming(req);
        return 0;
    }
    const int fd = (int)req->data.args[req->data.nr == SYS_mmap ? 4 : 0];
    struct stat info;
    if (fstat(fd, &info) != 0)
        return 0;
    if (is_sync(req->data.nr)) {
        log_sync(req->data.nr, fd, &info);
        if (S_ISDIR(info.st_mode) && g_dir_errno != 0)
            return g_dir_errno;
        if (S_ISBLK(info.st_mode) && g_block_eio)
            return EIO;
        if (g_file_eio && (S_ISREG(info.st_mode) || req->data.nr == SYS_syncfs))
            return EIO;
        return 0;
    }
    if (is_read(req->data.nr) || req->data.nr == SYS_mmap) {
        if (S_ISREG(info.st_mode)) {
            resize_if_named(fd, g_shrink_name, &g_shrunk, info.st_size / 2);
            resize_if_named(fd, g_grow_name, &g_grown, info.st_size * 2);
        }
        return 0;
    }
    if (S_ISREG(info.st_mode))
        ++g_write_number;
    if (g_enospc_after >= 0 && S_ISREG(info.st_mode) && g_write_number > g_enospc_after)
        return ENOSPC;
    if (g_signal != 0 && !g_signalled && S_ISREG(info.st_mode) && g_write_number >= g_signal_at) {
        g_signalled = 1;
        char link[64], path[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t length = readlink(link, path, sizeof path - 1);
        path[length > 0 ? length : 0] = '\0';
        char text[4200];
        snprintf(text, sizeof text, "zx_shim: signal %d at a write to %s\n", g_signal, path);
        say(text);
        kill(getpid(), g_signal);
        struct sigaction action;
        sigaction(g_signal, NULL, &action);
        return action.sa_handler == SIG_IGN ? 0 : -1;
    }
    if (g_eintr_left > 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))) {
        --g_eintr_left;
        return EINTR;
    }
    return 0;
}

static void *supervise(void *unused)
{
    (void)unused;
    pthread_mutex_lock(&g_lock);
    while (g_listener < 0)
        pthread_cond_wait(&g_ready, &g_lock);
    pthread_mutex_unlock(&g_lock);
    struct seccomp_notif_sizes sizes;
    if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
        return NULL;
    static union {
        struct seccomp_notif req;
        char room[512];
    } req;
    static union {
        struct seccomp_notif_resp resp;
        char room[512];
    } resp;
    if (sizes.seccomp_notif > sizeof req || sizes.seccomp_notif_resp > sizeof resp)
        return NULL;
    for (;;) {
        memset(&req, 0, sizeof req);
        if (ioctl(g_listener, SECCOMP_IOCTL_NOTIF_RECV, &req.req) != 0) {
            if (errno == EINTR || errno == ENOENT)
                continue;
            return NULL;
        }
        const int answer = decide(&req.req);
        if (answer < 0)
            continue;
        memset(&resp, 0, sizeof resp);
        resp.resp.id = req.req.id;
        if (answer == 0)
            resp.resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        else
            resp.resp.error = -answer;
        /* ENOENT: the call is gone (its thread took a signal). */
        (void)ioctl(g_listener, SECCOMP_IOCTL_NOTIF_SEND, &resp.resp);
    }
}

#define LOAD(field) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, field))
#define RETURN(action) BPF_STMT(BPF_RET | BPF_K, action)

/* Appends: a call nr whose low 32 bits of argument arg have a bit of bits
 * set returns action; with bits 0, whose argument is at least 3. The
 * accumulator holds the call's number before and after. */
static size_t add_rule(struct sock_filter *f, size_t n, int nr, int arg, unsigned bits, unsigned action)
{
    const struct sock_filter rule[] = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)nr, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                 (unsigned)(offsetof(struct seccomp_data, args) + 8 * (unsigned)arg + LOW_HALF)),
        bits != 0 ? (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1)
                  : (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 3, 0, 1),
        RETURN(action),
        RETURN(SECCOMP_RET_ALLOW),
    };
    memcpy(f + n, rule, sizeof rule);
    return n + sizeof rule / sizeof rule[0];
}

/* Appends: every call nr, whatever its arguments, returns action. */
static size_t add_call(struct sock_filter *f, size_t n, int nr, unsigned action)
{
    const struct sock_filter rule[] = {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)nr, 0, 1),
        RETURN(action),
    };
    memcpy(f + n, rule, sizeof rule);
    return n + sizeof rule / sizeof rule[0];
}

__attribute__((constructor)) static void install(void)
{
    const long dir_eio = env_number("ZX_SHIM_FSYNC_DIR_EIO");
    const long dir_einval = env_number("ZX_SHIM_FSYNC_DIR_EINVAL");
    g_dir_errno = dir_eio ? EIO : dir_einval ? EINVAL : 0;
    g_block_eio = env_number("ZX_SHIM_FSYNC_BLOCK_EIO") != 0;
    g_eintr_left = env_number("ZX_SHIM_WRITE_EINTR");
    if (getenv("ZX_SHIM_AT_WRITE_NUMBER") != NULL)
        g_signal_at = env_number("ZX_SHIM_AT_WRITE_NUMBER");
    if (getenv("ZX_SHIM_WRITE_ENOSPC_AFTER") != NULL)
        g_enospc_after = env_number("ZX_SHIM_WRITE_ENOSPC_AFTER");
    g_signal = (int)env_number("ZX_SHIM_SIGNAL_AT_WRITE");
    const int no_tmpfile = env_number("ZX_SHIM_NO_TMPFILE") != 0;
    g_file_eio = env_number("ZX_SHIM_FSYNC_FILE_EIO") != 0;
    g_shrink_name = getenv("ZX_SHIM_SHRINK_AT_READ");
    g_grow_name = getenv("ZX_SHIM_GROW_AT_READ");
    const char *log_path = getenv("ZX_SHIM_SYNC_LOG");
    if (log_path != NULL) {
        /* Far from the low numbers, which the programs' own files take. */
        const int fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        g_log = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 901);
        if (fd >= 0)
            close(fd);
        if (g_log < 0) {
            say("zx_shim: cannot open the sync log\n");
            _exit(125);
        }
    }
    if (g_signal != 0) {
        const struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
    }
    const int syncs = g_dir_errno != 0 || g_block_eio || g_file_eio || g_log >= 0;
    const int writes = g_eintr_left > 0 || g_signal != 0 || g_enospc_after >= 0;
    const int reads = g_shrink_name != NULL || g_grow_name != NULL;
    const int names = g_log >= 0;
    if (!syncs && !writes && !reads && !no_tmpfile)
        return;

    struct sock_filter f[96];
    size_t n = 0;
    const struct sock_filter load_nr = LOAD(nr);
    f[n++] = load_nr;
    const unsigned tmpfile_bit = O_TMPFILE & ~O_DIRECTORY;
    if (no_tmpfile) {
        n = add_rule(f, n, SYS_openat, 2, tmpfile_bit, SECCOMP_RET_ERRNO | EOPNOTSUPP);
#ifdef SYS_open
        n = add_rule(f, n, SYS_open, 1, tmpfile_bit, SECCOMP_RET_ERRNO | EOPNOTSUPP);
#endif
    }
    if (syncs) {
        n = add_rule(f, n, SYS_fsync, 0, 0, SECCOMP_RET_USER_NOTIF);
        n = add_rule(f, n, SYS_fdatasync, 0, 0, SECCOMP_RET_USER_NOTIF);
        n = add_rule(f, n, SYS_syncfs, 0, 0, SECCOMP_RET_USER_NOTIF);
    }
    if (writes) {
        static const int write_calls[] = {
            SYS_write,    SYS_writev, SYS_pwrite64, SYS_pwritev,
#ifdef SYS_pwritev2
            SYS_pwritev2,
#endif
        };
        for (size_t k = 0; k < sizeof write_calls / sizeof write_calls[0]; ++k)
            n = add_rule(f, n, write_calls[k], 0, 0, SECCOMP_RET_USER_NOTIF);
    }
    if (reads) {
        static const int read_calls[] = {SYS_read, SYS_readv, SYS_pread64, SYS_preadv};
        for (size_t k = 0; k < sizeof read_calls / sizeof read_calls[0]; ++k)
            n = add_rule(f, n, read_calls[k], 0, 0, SECCOMP_RET_USER_NOTIF);
        /* A mapping of a file: its descriptor is the fifth argument. */
        n = add_rule(f, n, SYS_mmap, 4, 0, SECCOMP_RET_USER_NOTIF);
    }
    if (names) {
        static const int name_calls[] = {
#ifdef SYS_rename
            SYS_rename,
#endif
#ifdef SYS_link
            SYS_link,
#endif
#ifdef SYS_renameat2
            SYS_renameat2,
#endif
            SYS_renameat,  SYS_linkat,
        };
        for (size_t k = 0; k < sizeof name_calls / sizeof name_calls[0]; ++k)
            n = add_call(f, n, name_calls[k], SECCOMP_RET_USER_NOTIF);
    }
    const struct sock_filter allow = RETURN(SECCOMP_RET_ALLOW);
    f[n++] = allow;
    struct sock_fprog program = {(unsigned short)n, f};

    /* The supervisor starts before the filter, so it runs unfiltered; every
     * thread the program starts later inherits the filter. It takes no
     * signal: those are the program's. */
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_t thread;
    const int started = syncs || writes || reads ? pthread_create(&thread, NULL, supervise, NULL) == 0 : 1;
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    const unsigned flags = syncs || writes || reads ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0;
    const int listener = !started || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
                             ? -1
                             : (int)syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program);
    if (listener < 0) {
        say("zx_shim: cannot install: ");
        say(strerror(errno));
        say("\n");
        _exit(125);
    }
    /* A program this one starts does not load the shim again: a filter
     * chain holds one listener. */
    unsetenv("LD_PRELOAD");
    if (!(syncs || writes || reads))
        return;
    /* Far from the low numbers, which the programs' own files take. */
    const int high = fcntl(listener, F_DUPFD_CLOEXEC, 900);
    if (high >= 0)
        close(listener);
    pthread_mutex_lock(&g_lock);
    g_listener = high >= 0 ? high : listener;
    pthread_cond_signal(&g_ready);
    pthread_mutex_unlock(&g_lock);
}
