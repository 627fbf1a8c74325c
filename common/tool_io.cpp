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
#include <poll.h>
#include <unistd.h>
#endif

#ifdef _WIN32
/* Paths are UTF-8 inside the programs (tool_utf8_arguments) and UTF-16 for
 * the system: every file call goes through its wide form. */
static int to_wide(const char *text, wchar_t wide[TOOL_PATH_MAX])
{
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, TOOL_PATH_MAX) == 0) {
        errno = GetLastError() == ERROR_NO_UNICODE_TRANSLATION ? EILSEQ : ENAMETOOLONG;
        return -1;
    }
    return 0;
}

char **tool_utf8_arguments(int argc, wchar_t **wargv)
{
    char **argv = (char **)calloc((size_t)argc + 1, sizeof *argv);
    for (int i = 0; argv != NULL && i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, NULL, 0, NULL, NULL);
        argv[i] = size > 0 ? (char *)malloc((size_t)size) : NULL;
        if (argv[i] == NULL || WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, argv[i], size, NULL, NULL) == 0)
            return NULL;
    }
    return argv;
}
#endif

/* ---- Paths and text for the system ------------------------------------- */

FILE *tool_fopen(const char *path, const char *mode)
{
#ifdef _WIN32
    wchar_t wide_path[TOOL_PATH_MAX];
    wchar_t wide_mode[16];
    if (to_wide(path, wide_path) != 0 || MultiByteToWideChar(CP_UTF8, 0, mode, -1, wide_mode, 16) == 0)
        return NULL;
    return _wfopen(wide_path, wide_mode);
#else
    return fopen(path, mode);
#endif
}

int tool_mkdir(const char *path)
{
#ifdef _WIN32
    wchar_t wide[TOOL_PATH_MAX];
    return to_wide(path, wide) == 0 ? _wmkdir(wide) : -1;
#else
    return mkdir(path, 0777);
#endif
}

int tool_is_dir(const char *path)
{
#ifdef _WIN32
    /* Unlike _wstat64, this takes a folder named with a separator at its end. */
    wchar_t wide[TOOL_PATH_MAX];
    if (to_wide(path, wide) != 0)
        return 0;
    const DWORD attributes = GetFileAttributesW(wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

#ifdef _WIN32
/* The volume and file number of an existing path, links followed. */
static int file_identity(const char *path, BY_HANDLE_FILE_INFORMATION *info)
{
    wchar_t wide[TOOL_PATH_MAX];
    if (to_wide(path, wide) != 0)
        return -1;
    HANDLE handle = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    const BOOL known = GetFileInformationByHandle(handle, info);
    CloseHandle(handle);
    return known ? 0 : -1;
}
#endif

int tool_same_file(const char *a, const char *b)
{
#ifdef _WIN32
    BY_HANDLE_FILE_INFORMATION x, y;
    return file_identity(a, &x) == 0 && file_identity(b, &y) == 0
           && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh
           && x.nFileIndexLow == y.nFileIndexLow;
#else
    struct stat x, y;
    return stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
#endif
}

const char *tool_display(const char *text)
{
#ifdef _WIN32
    /* A few buffers in turn, so that several texts can be shown in one call. */
    enum { SLOTS = 4 };
    static char *slots[SLOTS];
    static int next;
    const int wide_size = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    wchar_t *wide = wide_size > 0 ? (wchar_t *)malloc((size_t)wide_size * sizeof *wide) : NULL;
    if (wide == NULL || MultiByteToWideChar(CP_UTF8, 0, text, -1, wide, wide_size) == 0) {
        free(wide);
        return text;
    }
    const UINT code_page = GetConsoleOutputCP() != 0 ? GetConsoleOutputCP() : GetACP();
    /* No look-alike for a character the code page lacks ('?' instead, never
     * another file's name); some code pages take no flags at all. */
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    int size = WideCharToMultiByte(code_page, flags, wide, -1, NULL, 0, NULL, NULL);
    if (size == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        flags = 0;
        size = WideCharToMultiByte(code_page, flags, wide, -1, NULL, 0, NULL, NULL);
    }
    char *shown = size > 0 ? (char *)malloc((size_t)size) : NULL;
    if (shown == NULL || WideCharToMultiByte(code_page, flags, wide, -1, shown, size, NULL, NULL) == 0) {
        free(wide);
        free(shown);
        return text;
    }
    free(wide);
    free(slots[next]);
    slots[next] = shown;
    next = (next + 1) % SLOTS;
    return shown;
#else
    return text;
#endif
}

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

/* ---- Descriptors open at the start ------------------------------------------ */

#ifdef _WIN32

void tool_note_open_descriptors(void) {}

void tool_protect_std_descriptors(void) {}

#else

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

void tool_protect_std_descriptors(void)
{
    tool_note_open_descriptors();
    for (int fd = 0; fd < 3; ++fd) {
        if (descriptor_is_open(fd))
            continue;
        const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

static int was_open_at_start(int fd)
{
    if (!g_noted || fd >= NOTED_DESCRIPTORS)
        return descriptor_is_open(fd);
    return (g_open_at_start[fd / 8] >> (fd % 8)) & 1;
}

#endif

/* ---- Inputs ------------------------------------------------------------- */

FILE *tool_open_input(const char *path)
{
#ifdef _WIN32
    /* Windows opens no folder as a file: say what it is, rather than
     * "Permission denied". */
    if (tool_is_dir(path)) {
        errno = EISDIR;
        return NULL;
    }
    return tool_fopen(path, "rb");
#else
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
#endif
}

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
        return TOOL_READ_NO_MEMORY;
    }
    return fread(*data, 1, length, file) == length ? 0 : TOOL_READ_SHORT;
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

/* Length of the drive ("C:") a Windows path starts with; 0 elsewhere. */
static size_t drive_length(const char *path)
{
#ifdef _WIN32
    return isalpha((unsigned char)path[0]) && path[1] == ':' ? 2 : 0;
#else
    (void)path;
    return 0;
#endif
}

/* Writes the folder of path to dir and returns its last component. The
 * folder keeps a root's separator ("/", "C:\") and may be a bare drive
 * ("C:", that drive's working folder); without any it is ".". */
static const char *split_path(const char *path, char dir[TOOL_PATH_MAX])
{
    const size_t drive = drive_length(path);
    const char *last = NULL;
    for (const char *p = path + drive; *p; ++p) {
        if (is_separator(*p))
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

/* dir and name joined into out, with no separator after one or after a bare
 * drive. out must be neither of the two. */
static int join_path(char out[TOOL_PATH_MAX], const char *dir, const char *name)
{
    const size_t length = strlen(dir);
    const int joined = length > 0 && (is_separator(dir[length - 1]) || length == drive_length(dir));
    const int written = snprintf(out, TOOL_PATH_MAX, joined ? "%s%s" : "%s/%s", dir, name);
    if (written < 0 || written >= TOOL_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

static long process_id(void)
{
#ifdef _WIN32
    return (long)_getpid();
#else
    return (long)getpid();
#endif
}

/* The name of a temporary file for leaf: ".<leaf>.<pid>-<n>.tmp", leaf
 * shortened where a character starts so the name stays within 255 bytes. */
static void temp_leaf(char out[256], const char *leaf, unsigned attempt)
{
    char suffix[48];
    snprintf(suffix, sizeof suffix, ".%ld-%u.tmp", process_id(), attempt);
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

#ifdef _WIN32
static const int k_cleanup_signals[] = {SIGINT, SIGTERM, SIGBREAK};
#else
static const int k_cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
#endif
enum { CLEANUP_SIGNALS = sizeof k_cleanup_signals / sizeof k_cleanup_signals[0] };

#ifdef _WIN32
static wchar_t g_held_name[TOOL_PATH_MAX];
#else
static char g_held_name[TOOL_PATH_MAX];
#endif
static volatile sig_atomic_t g_holding;
/* POSIX: the folder the name is in. Windows: the file's own descriptor,
 * since Windows removes no file that is still open. */
static volatile int g_held_handle = -1;
static int g_installed[CLEANUP_SIGNALS];
#ifndef _WIN32
static struct sigaction g_previous[CLEANUP_SIGNALS];
#endif

static void remove_held_name(int sig)
{
    if (g_holding) {
#ifdef _WIN32
        if (g_held_handle >= 0)
            _close(g_held_handle);
        _wunlink(g_held_name);
#else
        unlinkat(g_held_handle, g_held_name, 0);
#endif
        g_holding = 0;
    }
    /* End as the signal would have ended the process. */
    signal(sig, SIG_DFL);
    raise(sig);
}

static void block_cleanup_signals(int block)
{
#ifdef _WIN32
    (void)block;
#else
    sigset_t set;
    sigemptyset(&set);
    for (int i = 0; i < CLEANUP_SIGNALS; ++i)
        sigaddset(&set, k_cleanup_signals[i]);
    sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, NULL);
#endif
}

/* Makes the cleanup signals remove name before they end the process. A
 * signal that is ignored stays ignored. Called with the signals blocked. */
static void hold_name(int handle, const char *name)
{
#ifdef _WIN32
    if (to_wide(name, g_held_name) != 0)
        return;
#else
    strcpy(g_held_name, name);
#endif
    g_held_handle = handle;
    g_holding = 1;
    for (int i = 0; i < CLEANUP_SIGNALS; ++i) {
#ifdef _WIN32
        void (*previous)(int) = signal(k_cleanup_signals[i], remove_held_name);
        if (previous == SIG_IGN)
            signal(k_cleanup_signals[i], SIG_IGN);
        g_installed[i] = previous != SIG_IGN;
#else
        sigaction(k_cleanup_signals[i], NULL, &g_previous[i]);
        g_installed[i] = g_previous[i].sa_handler != SIG_IGN;
        if (!g_installed[i])
            continue;
        struct sigaction action;
        memset(&action, 0, sizeof action);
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
    g_held_handle = -1;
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

/* ---- Where an output goes: the platform's part -------------------------------- */

enum TargetKind {
    TARGET_DESCRIPTOR, /* one of this process's descriptors */
    TARGET_DIRECT,     /* a device, a FIFO, or another process's pipe, terminal or device */
    TARGET_REGULAR,
    TARGET_NEW,
};

struct Target {
    enum TargetKind kind;
    int fd;              /* TARGET_DESCRIPTOR */
    unsigned long links; /* TARGET_REGULAR: how many names the file has */
#ifndef _WIN32
    struct stat info;
#endif
    char path[TOOL_PATH_MAX];
};

static int no_room_for_temp(int err)
{
    return err == EACCES || err == EPERM || err == EROFS;
}

#ifdef _WIN32

static int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    default:
        return EIO;
    }
}

/* The path of the file an open handle leads to, links followed, as UTF-8.
 * Returns -1, with out untouched, where it has none. */
static int final_path(HANDLE handle, char out[TOOL_PATH_MAX])
{
    wchar_t wide[TOOL_PATH_MAX];
    const DWORD length = GetFinalPathNameByHandleW(handle, wide, TOOL_PATH_MAX, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= TOOL_PATH_MAX)
        return -1;
    const wchar_t *start = wide;
    if (wcsncmp(wide, L"\\\\?\\UNC\\", 8) == 0) {
        wide[6] = L'\\'; /* \\?\UNC\server\share becomes \\server\share */
        start = wide + 6;
    } else if (wcsncmp(wide, L"\\\\?\\", 4) == 0) {
        start = wide + 4;
    }
    char narrow[TOOL_PATH_MAX];
    if (WideCharToMultiByte(CP_UTF8, 0, start, -1, narrow, TOOL_PATH_MAX, NULL, NULL) == 0)
        return -1;
    memcpy(out, narrow, strlen(narrow) + 1);
    return 0;
}

static int resolve_target(const char *path, struct Target *target)
{
    if (copy_path(target->path, path) != 0)
        return -1;
    wchar_t wide[TOOL_PATH_MAX];
    if (to_wide(path, wide) != 0)
        return -1;
    /* Opened for no access, following links, only to learn what it is. */
    HANDLE handle = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(wide);
        /* A link that leads nowhere: its target cannot be named here. */
        if (error != ERROR_FILE_NOT_FOUND
            || (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
            errno = errno_of(error);
            return -1;
        }
        target->kind = TARGET_NEW;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    int result = 0;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        target->kind = TARGET_DIRECT; /* NUL, CON, a pipe */
    } else if (!GetFileInformationByHandle(handle, &info)) {
        errno = errno_of(GetLastError());
        result = -1;
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        errno = EISDIR;
        result = -1;
    } else {
        target->kind = TARGET_REGULAR;
        target->links = info.nNumberOfLinks;
        final_path(handle, target->path);
    }
    CloseHandle(handle);
    return result;
}

static int open_descriptor(struct ToolOutput *out, int fd)
{
    (void)out;
    (void)fd;
    errno = EBADF;
    return -1;
}

static int open_direct_fd(const char *path)
{
    wchar_t wide[TOOL_PATH_MAX];
    return to_wide(path, wide) == 0 ? _wopen(wide, _O_WRONLY | _O_BINARY | _O_NOINHERIT) : -1;
}

static int open_in_place_fd(const char *path)
{
    wchar_t wide[TOOL_PATH_MAX];
    if (to_wide(path, wide) != 0)
        return -1;
    return _wopen(wide, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

static int is_writable(const char *path)
{
    wchar_t wide[TOOL_PATH_MAX];
    return to_wide(path, wide) == 0 && _waccess(wide, 2) == 0;
}

static int open_folder(struct ToolOutput *out, const char *dir)
{
    (void)out;
    (void)dir;
    return 0;
}

static void close_folder(struct ToolOutput *out)
{
    (void)out;
}

static int replacing_is_refused(const struct ToolOutput *out, const struct Target *target)
{
    (void)out;
    (void)target;
    return 0;
}

static void copy_owner_and_mode(int fd, const struct Target *target)
{
    (void)fd;
    (void)target;
}

static int make_temporary(struct ToolOutput *out, const char *dir, const char *leaf, unsigned flags)
{
    (void)flags;
    out->kind = TOOL_OUTPUT_NAMED_TEMP;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char name[256];
        temp_leaf(name, leaf, attempt);
        if (join_path(out->temp, dir, name) != 0)
            return -1;
        wchar_t wide[TOOL_PATH_MAX];
        if (to_wide(out->temp, wide) != 0)
            return -1;
        const int fd =
            _wopen(wide, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            hold_name(fd, out->temp);
            return fd;
        }
        out->temp[0] = '\0';
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

/* Moves the complete, closed temporary file over the target. */
static int put_in_place(struct ToolOutput *out)
{
    wchar_t wide_from[TOOL_PATH_MAX];
    wchar_t wide_to[TOOL_PATH_MAX];
    if (to_wide(out->temp, wide_from) != 0 || to_wide(out->target, wide_to) != 0)
        return -1;
    /* Never remove-then-rename: another process holding the old file open
     * would make that lose both files. */
    if (!MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        errno = errno_of(GetLastError());
        return -1;
    }
    out->temp[0] = '\0';
    release_name();
    return 0;
}

static void remove_temp(struct ToolOutput *out)
{
    wchar_t wide[TOOL_PATH_MAX];
    if (to_wide(out->temp, wide) == 0)
        _wunlink(wide);
}

static int sync_file(FILE *file)
{
    return _commit(_fileno(file));
}

#else /* POSIX */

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
    const int joined_again = canonical == NULL ? -1 : join_path(path, canonical, slash + 1);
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
        return copy_path(path, link);
    char dir[TOOL_PATH_MAX];
    split_path(path, dir);
    if (join_path(path, dir, link) == 0)
        return 0;
    return join_canonical(path, dir, link);
}

/* Another process's descriptor is written directly when it leads to a pipe,
 * terminal or device. A file behind it is refused: it would be truncated in
 * place without a temporary file, and the file can be named itself. */
static int other_process_descriptor(struct Target *target)
{
    if (stat(target->path, &target->info) != 0)
        return -1;
    if (S_ISDIR(target->info.st_mode) || S_ISREG(target->info.st_mode)) {
        errno = S_ISDIR(target->info.st_mode) ? EISDIR : EBADF;
        return -1;
    }
    target->kind = TARGET_DIRECT;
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
        if (folder == OWN_FD_FOLDER) {
            target->kind = TARGET_DESCRIPTOR;
            return 0;
        }
        if (folder == OTHER_FD_FOLDER)
            return other_process_descriptor(target);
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
        target->links = (unsigned long)target->info.st_nlink;
        return 0;
    }
}

static int attach_stream(struct ToolOutput *out, int fd, enum ToolOutputKind kind);

static int open_descriptor(struct ToolOutput *out, int fd)
{
    if (!was_open_at_start(fd) || !descriptor_is_open(fd)) {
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

static int open_direct_fd(const char *path)
{
    return open(path, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
}

static int open_in_place_fd(const char *path)
{
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

static int is_writable(const char *path)
{
    return access(path, W_OK) == 0;
}

/* The target's folder is held open while the output is written, so names
 * are made within it whatever the length of its path. */
static int open_folder(struct ToolOutput *out, const char *dir)
{
    out->dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (out->dir_fd < 0 && errno == EACCES) /* a folder that may not be listed */
        out->dir_fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return out->dir_fd < 0 ? -1 : 0;
}

static void close_folder(struct ToolOutput *out)
{
    if (out->dir_fd >= 0)
        close(out->dir_fd);
    out->dir_fd = -1;
}

/* In a sticky folder only the owner of a file or of the folder may replace
 * the file, though others may write it. */
static int replacing_is_refused(const struct ToolOutput *out, const struct Target *target)
{
    struct stat folder;
    const uid_t me = geteuid();
    return fstat(out->dir_fd, &folder) == 0 && (folder.st_mode & S_ISVTX) && me != 0
           && me != target->info.st_uid && me != folder.st_uid;
}

static void copy_owner_and_mode(int fd, const struct Target *target)
{
    /* Owner first: changing it clears set-id bits that the mode restores.
     * Where the owner cannot be set, the group may still be. */
    if (fchown(fd, target->info.st_uid, target->info.st_gid) != 0)
        (void)!fchown(fd, (uid_t)-1, target->info.st_gid);
    /* A file left private is no failure of the output. */
    (void)!fchmod(fd, target->info.st_mode & 07777);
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
        temp_leaf(out->temp, leaf, attempt);
        block_cleanup_signals(1);
        const int fd = openat(out->dir_fd, out->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              out->target_exists ? 0600 : 0666);
        const int err = errno;
        if (fd >= 0)
            hold_name(out->dir_fd, out->temp);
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

static int make_temporary(struct ToolOutput *out, const char *dir, const char *leaf, unsigned flags)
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
 * existing one through a short-lived name renamed over it. */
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
    int linked = -1;
    for (unsigned attempt = 0; attempt < 100 && linked != 0; ++attempt) {
        temp_leaf(out->temp, leaf, attempt);
        block_cleanup_signals(1);
        linked = linkat(AT_FDCWD, proc_path, out->dir_fd, out->temp, AT_SYMLINK_FOLLOW);
        const int err = errno;
        if (linked == 0)
            hold_name(out->dir_fd, out->temp);
        block_cleanup_signals(0);
        if (linked != 0) {
            out->temp[0] = '\0';
            if (err != EEXIST) {
                errno = err;
                return -1;
            }
        }
    }
    if (linked != 0)
        return -1;
    const int renamed = renameat(out->dir_fd, out->temp, out->dir_fd, leaf);
    const int err = errno;
    if (renamed != 0)
        unlinkat(out->dir_fd, out->temp, 0);
    out->temp[0] = '\0';
    release_name();
    errno = err;
    return renamed;
}
#endif

/* Puts the complete temporary file in the target's place and makes the new
 * name last: the folder is synced too. */
static int put_in_place(struct ToolOutput *out)
{
    char dir[TOOL_PATH_MAX];
    const char *leaf = split_path(out->target, dir);
    int placed = -1;
#if defined(O_TMPFILE)
    if (out->kind == TOOL_OUTPUT_UNNAMED)
        placed = link_unnamed(out, leaf);
#endif
    if (out->kind == TOOL_OUTPUT_NAMED_TEMP) {
        placed = renameat(out->dir_fd, out->temp, out->dir_fd, leaf);
        if (placed == 0) {
            out->temp[0] = '\0';
            release_name();
        }
    }
    if (placed == 0)
        (void)fsync(out->dir_fd); /* not possible on every folder; the file itself is synced */
    return placed;
}

static void remove_temp(struct ToolOutput *out)
{
    unlinkat(out->dir_fd, out->temp, 0);
}

static int sync_file(FILE *file)
{
#if defined(__linux__)
    return fdatasync(fileno(file));
#else
    return fsync(fileno(file));
#endif
}

#endif /* POSIX */

/* ---- Opening ------------------------------------------------------------ */

static int close_fd(int fd)
{
#ifdef _WIN32
    return _close(fd);
#else
    return close(fd);
#endif
}

static int attach_stream(struct ToolOutput *out, int fd, enum ToolOutputKind kind)
{
#ifdef _WIN32
    out->file = _fdopen(fd, "wb");
#else
    out->file = fdopen(fd, "wb");
#endif
    if (out->file == NULL) {
        const int err = errno;
        close_fd(fd);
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

static int open_direct(struct ToolOutput *out, const char *path)
{
    const int fd = open_direct_fd(path);
    return fd < 0 ? -1 : attach_stream(out, fd, TOOL_OUTPUT_DIRECT);
}

static int open_in_place(struct ToolOutput *out, const char *path)
{
    const int fd = open_in_place_fd(path);
    return fd < 0 ? -1 : attach_stream(out, fd, TOOL_OUTPUT_IN_PLACE);
}

static int open_replacing(struct ToolOutput *out, const struct Target *target, unsigned flags)
{
    char dir[TOOL_PATH_MAX];
    const char *leaf = split_path(target->path, dir);
    if (*leaf == '\0') { /* a trailing separator names a folder */
        errno = EISDIR;
        return -1;
    }
    if (open_folder(out, dir) != 0)
        return -1;
    if (out->target_exists && replacing_is_refused(out, target)) {
        close_folder(out);
        return open_in_place(out, target->path);
    }
    const int fd = make_temporary(out, dir, leaf, flags);
    if (fd < 0) {
        const int err = errno;
        close_folder(out);
        if (no_room_for_temp(err))
            return open_in_place(out, target->path);
        errno = err;
        return -1;
    }
    if (out->target_exists)
        copy_owner_and_mode(fd, target);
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
        if (target.links > 1)
            return open_in_place(out, target.path);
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
    if (fflush(out->file) != 0 || (out->kind != TOOL_OUTPUT_DIRECT && sync_file(out->file) != 0)) {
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
    if (is_temp && put_in_place(out) != 0) {
        tool_output_discard(out);
        return TOOL_COMMIT_REPLACE_FAILED;
    }
    const int closed = out->file == NULL || fclose(out->file) == 0;
    out->file = NULL;
    close_folder(out);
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
        remove_temp(out);
        out->temp[0] = '\0';
        release_name();
    }
    close_folder(out);
    errno = err;
}
