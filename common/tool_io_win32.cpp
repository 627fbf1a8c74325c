#include "tool_io.h"
#include "tool_io_os.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>

/* The Windows side of tool_io. Paths are UTF-8 inside the programs
 * (tool_utf8_arguments) and UTF-16 for the system: every file call goes
 * through its wide form. */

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

/* ---- Paths and text for the system ------------------------------------- */

FILE *tool_fopen(const char *path, const char *mode)
{
    wchar_t wide_path[TOOL_PATH_MAX];
    wchar_t wide_mode[16];
    if (to_wide(path, wide_path) != 0 || MultiByteToWideChar(CP_UTF8, 0, mode, -1, wide_mode, 16) == 0)
        return NULL;
    return _wfopen(wide_path, wide_mode);
}

int tool_mkdir(const char *path)
{
    wchar_t wide[TOOL_PATH_MAX];
    return to_wide(path, wide) == 0 ? _wmkdir(wide) : -1;
}

int tool_is_dir(const char *path)
{
    /* Unlike _wstat64, this takes a folder named with a separator at its end. */
    wchar_t wide[TOOL_PATH_MAX];
    if (to_wide(path, wide) != 0)
        return 0;
    const DWORD attributes = GetFileAttributesW(wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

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

int tool_same_file(const char *a, const char *b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    return file_identity(a, &x) == 0 && file_identity(b, &y) == 0
           && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh
           && x.nFileIndexLow == y.nFileIndexLow;
}

const char *tool_display(const char *text)
{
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
}

int tool_os_is_separator(char c)
{
    return c == '/' || c == '\\';
}

size_t tool_os_drive_length(const char *path)
{
    return isalpha((unsigned char)path[0]) && path[1] == ':' ? 2 : 0;
}

long tool_os_process_id(void)
{
    return (long)_getpid();
}

/* ---- Descriptors open at the start ------------------------------------------ */

/* A Windows program gets no descriptors but its standard ones, and no path
 * names a descriptor there. */
void tool_note_open_descriptors(void) {}

void tool_protect_std_descriptors(unsigned flags)
{
    (void)flags;
}

int tool_was_open_at_start(int fd)
{
    (void)fd;
    return 1;
}

/* ---- Inputs ------------------------------------------------------------- */

FILE *tool_open_input(const char *path)
{
    /* Windows opens no folder as a file: say what it is, rather than
     * "Permission denied". */
    if (tool_is_dir(path)) {
        errno = EISDIR;
        return NULL;
    }
    return tool_fopen(path, "rb");
}

int tool_input_size(FILE *file, uint64_t *size)
{
    struct _stat64 info;
    if (_fstat64(_fileno(file), &info) != 0)
        return -1;
    const int is_dir = (info.st_mode & _S_IFMT) == _S_IFDIR;
    if (is_dir || (info.st_mode & _S_IFMT) != _S_IFREG) {
        errno = is_dir ? EISDIR : ESPIPE;
        return -1;
    }
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return -1;
    const long long end = _ftelli64(file);
    if (end < 0 || _fseeki64(file, 0, SEEK_SET) != 0)
        return -1;
    *size = (uint64_t)end;
    return 0;
}

int tool_os_seek(FILE *file, uint64_t offset)
{
    return _fseeki64(file, (__int64)offset, SEEK_SET);
}

/* ---- Where an output goes ------------------------------------------------- */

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

int tool_os_resolve_target(const char *path, struct ToolTarget *target)
{
    if (tool_copy_path(target->path, path) != 0)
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

int tool_os_open_descriptor(int fd)
{
    (void)fd;
    errno = EBADF;
    return -1;
}

int tool_os_open_direct(const char *path)
{
    wchar_t wide[TOOL_PATH_MAX];
    return to_wide(path, wide) == 0 ? _wopen(wide, _O_WRONLY | _O_BINARY | _O_NOINHERIT) : -1;
}

int tool_os_open_in_place(const char *path)
{
    wchar_t wide[TOOL_PATH_MAX];
    if (to_wide(path, wide) != 0)
        return -1;
    return _wopen(wide, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int tool_os_is_writable(const char *path)
{
    wchar_t wide[TOOL_PATH_MAX];
    return to_wide(path, wide) == 0 && _waccess(wide, 2) == 0;
}

/* The temporary file is named by its full path: no folder is held. */
int tool_os_open_folder(struct ToolOutput *out, const char *dir)
{
    (void)out;
    (void)dir;
    return 0;
}

void tool_os_close_folder(struct ToolOutput *out)
{
    (void)out;
}

int tool_os_replacing_is_refused(const struct ToolOutput *out, const struct ToolTarget *target)
{
    (void)out;
    (void)target;
    return 0;
}

void tool_os_copy_owner_and_mode(int fd, const struct ToolTarget *target)
{
    (void)fd;
    (void)target;
}

int tool_os_make_temporary(struct ToolOutput *out, const char *dir, const char *leaf, unsigned flags)
{
    (void)flags;
    out->kind = TOOL_OUTPUT_NAMED_TEMP;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char name[256];
        tool_temp_leaf(name, leaf, attempt);
        if (tool_join_path(out->temp, dir, name) != 0)
            return -1;
        wchar_t wide[TOOL_PATH_MAX];
        if (to_wide(out->temp, wide) != 0)
            return -1;
        const int fd =
            _wopen(wide, _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            tool_hold_name(fd, out->temp);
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
int tool_os_put_in_place(struct ToolOutput *out)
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
    tool_release_name();
    return 0;
}

void tool_os_remove_temp(struct ToolOutput *out)
{
    wchar_t wide[TOOL_PATH_MAX];
    if (to_wide(out->temp, wide) == 0)
        _wunlink(wide);
}

int tool_os_sync(FILE *file)
{
    return _commit(_fileno(file));
}

FILE *tool_os_stream(int fd)
{
    return _fdopen(fd, "wb");
}

int tool_os_close(int fd)
{
    return _close(fd);
}

/* ---- Cleaning up a named temporary file on a signal ------------------------ */

static const int k_cleanup_signals[] = {SIGINT, SIGTERM, SIGBREAK};
enum { CLEANUP_SIGNALS = sizeof k_cleanup_signals / sizeof k_cleanup_signals[0] };

static wchar_t g_held_name[TOOL_PATH_MAX];
/* The file's own descriptor: Windows removes no file that is still open. */
static volatile int g_held_handle = -1;
static int g_installed[CLEANUP_SIGNALS];

int tool_os_keep_held_name(int handle, const char *name)
{
    if (to_wide(name, g_held_name) != 0)
        return -1;
    g_held_handle = handle;
    return 0;
}

void tool_os_remove_held_name(void)
{
    if (g_held_handle >= 0)
        _close(g_held_handle);
    _wunlink(g_held_name);
}

void tool_os_install_cleanup(void (*handler)(int))
{
    for (int i = 0; i < CLEANUP_SIGNALS; ++i) {
        void (*previous)(int) = signal(k_cleanup_signals[i], handler);
        if (previous == SIG_IGN)
            signal(k_cleanup_signals[i], SIG_IGN);
        g_installed[i] = previous != SIG_IGN;
    }
}

void tool_os_restore_cleanup(void)
{
    g_held_handle = -1;
    for (int i = 0; i < CLEANUP_SIGNALS; ++i) {
        if (g_installed[i])
            signal(k_cleanup_signals[i], SIG_DFL);
        g_installed[i] = 0;
    }
}

/* Windows has no signal mask; its handlers run on a thread of their own. */
void tool_os_block_cleanup_signals(int block)
{
    (void)block;
}
