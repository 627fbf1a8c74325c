// SPDX-License-Identifier: Apache-2.0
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

/* A path the system takes whatever its length: one too long for the
 * classic limit (MAX_PATH, less room for a folder's 8.3 name) in its full
 * \\?\ form, which no setting of the system limits. */
static int lengthen(wchar_t wide[TOOL_PATH_MAX])
{
    if (wcslen(wide) < MAX_PATH - 12 || wcsncmp(wide, L"\\\\?\\", 4) == 0
        || wcsncmp(wide, L"\\\\.\\", 4) == 0)
        return 0;
    static wchar_t full[TOOL_PATH_MAX];
    const DWORD length = GetFullPathNameW(wide, TOOL_PATH_MAX, full, NULL);
    if (length == 0 || length >= TOOL_PATH_MAX - 8) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (full[0] == L'\\' && full[1] == L'\\') { /* \\server\share: \\?\UNC\server\share */
        wcscpy(wide, L"\\\\?\\UNC");
        wcscat(wide, full + 1);
    } else {
        wcscpy(wide, L"\\\\?\\");
        wcscat(wide, full);
    }
    return 0;
}

static int to_wide(const char *text, wchar_t wide[TOOL_PATH_MAX])
{
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, TOOL_PATH_MAX) == 0) {
        errno = GetLastError() == ERROR_NO_UNICODE_TRANSLATION ? EILSEQ : ENAMETOOLONG;
        return -1;
    }
    return lengthen(wide);
}

/* Whether text holds half of a surrogate pair: UTF-8 has no form for it,
 * and the system would pass U+FFFD, another name, in its place. */
static int has_lone_surrogate(const wchar_t *text)
{
    for (const wchar_t *w = text; *w; ++w) {
        const int high = *w >= 0xD800 && *w <= 0xDBFF;
        if (high && w[1] >= 0xDC00 && w[1] <= 0xDFFF)
            ++w;
        else if (high || (*w >= 0xDC00 && *w <= 0xDFFF))
            return 1;
    }
    return 0;
}

char **tool_utf8_arguments(int argc, wchar_t **wargv, int *bad)
{
    *bad = 0;
    for (int i = 1; i < argc; ++i) {
        if (has_lone_surrogate(wargv[i])) {
            *bad = i;
            return NULL;
        }
    }
    char **argv = (char **)calloc((size_t)argc + 1, sizeof *argv);
    for (int i = 0; argv != NULL && i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, NULL, 0, NULL, NULL);
        argv[i] = size > 0 ? (char *)malloc((size_t)size) : NULL;
        if (argv[i] == NULL || WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, argv[i], size, NULL, NULL) == 0)
            return NULL;
    }
    return argv;
}

void tool_refuse_argument(const char *name, int index)
{
    /* fixed: build scripts read this line (docs/interface.md, On Windows) */
    fprintf(stderr, "%s: argument %d is no text: it holds half of a UTF-16 surrogate pair\n", name, index);
}

/* The error number of a Windows error; one without a match keeps its code
 * (TOOL_EWINDOWS), so that the message names it. */
static int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
        return EACCES;
    case ERROR_PRIVILEGE_NOT_HELD:
        return EPERM;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return TOOL_EINUSE;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
        return EINVAL;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    case ERROR_CANT_RESOLVE_FILENAME:
        return ELOOP;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_IO_DEVICE:
        return EIO;
    default:
        return TOOL_EWINDOWS + (int)(error & 0xFFFF);
    }
}

/* Sets errno from the thread's last Windows error; returns -1. */
static int fail_with_last_error(void)
{
    errno = errno_of(GetLastError());
    return -1;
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

int tool_file_identity(const char *path, struct ToolFileId *id)
{
    memset(id, 0, sizeof *id);
    BY_HANDLE_FILE_INFORMATION info;
    if (file_identity(path, &info) != 0) {
        /* A file not made yet: its folder's identity and its name, its
         * ASCII letters in one case as Windows compares them. */
        char dir[TOOL_PATH_MAX];
        const char *leaf = tool_split_path(path, dir);
        if (file_identity(dir, &info) != 0) {
            errno = ENOENT;
            return -1;
        }
        snprintf(id->leaf, sizeof id->leaf, "%s", leaf);
        for (char *c = id->leaf; *c; ++c)
            *c = (char)tolower((unsigned char)*c);
    }
    id->device = info.dwVolumeSerialNumber;
    id->number = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    return 0;
}

int tool_same_file(const char *a, const char *b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    return file_identity(a, &x) == 0 && file_identity(b, &y) == 0
           && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh
           && x.nFileIndexLow == y.nFileIndexLow;
}

int tool_os_is_separator(char c)
{
    return c == '/' || c == '\\';
}

/* Where the path component that starts at at ends. */
static size_t component_end(const char *path, size_t at)
{
    while (path[at] != '\0' && !tool_os_is_separator(path[at]))
        ++at;
    return at;
}

/* "C:"; under \\?\ or \\.\ the prefix and the drive, "\\?\UNC\server\share"
 * or the one component after the prefix (a volume's name); a UNC path's
 * "\\server\share". */
size_t tool_os_drive_length(const char *path)
{
    if (isalpha((unsigned char)path[0]) && path[1] == ':')
        return 2;
    if (!tool_os_is_separator(path[0]) || !tool_os_is_separator(path[1]))
        return 0;
    size_t server = 2;
    if ((path[2] == '?' || path[2] == '.') && tool_os_is_separator(path[3])) {
        if (isalpha((unsigned char)path[4]) && path[5] == ':')
            return 6;
        if (_strnicmp(path + 4, "UNC", 3) != 0 || !tool_os_is_separator(path[7]))
            return component_end(path, 4);
        server = 8;
    }
    const size_t share = component_end(path, server);
    return path[share] == '\0' ? share : component_end(path, share + 1);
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

int tool_os_open_read(const char *path)
{
    if (tool_is_dir(path)) {
        errno = EISDIR;
        return -1;
    }
    wchar_t wide[TOOL_PATH_MAX];
    if (to_wide(path, wide) != 0)
        return -1;
    return _wopen(wide, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int tool_os_read_size(int fd, uint64_t *size)
{
    struct _stat64 info;
    if (_fstat64(fd, &info) != 0)
        return -1;
    const int is_dir = (info.st_mode & _S_IFMT) == _S_IFDIR;
    if (is_dir || (info.st_mode & _S_IFMT) != _S_IFREG) {
        errno = is_dir ? EISDIR : ESPIPE;
        return -1;
    }
    *size = (uint64_t)info.st_size;
    return 0;
}

/* Straight to ReadFile on the descriptor's handle: one call, no text mode
 * or look-ahead of the C runtime's in between. */
long long tool_os_read(int fd, void *data, size_t size)
{
    const HANDLE handle = (HANDLE)_get_osfhandle(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    const DWORD most = 0x7FFFF000;
    DWORD got = 0;
    if (!ReadFile(handle, data, size < most ? (DWORD)size : most, &got, NULL)) {
        if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        return fail_with_last_error();
    }
    return (long long)got;
}

enum ToolInputKind tool_input_kind(FILE *file)
{
    const HANDLE handle = (HANDLE)_get_osfhandle(_fileno(file));
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: {
        struct _stat64 info;
        return _fstat64(_fileno(file), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG ? TOOL_INPUT_SIZED
                                                                                           : TOOL_INPUT_OTHER;
    }
    case FILE_TYPE_PIPE:
        return TOOL_INPUT_PIPE;
    case FILE_TYPE_CHAR: {
        DWORD mode = 0;
        return GetConsoleMode(handle, &mode) ? TOOL_INPUT_TERMINAL : TOOL_INPUT_OTHER;
    }
    default:
        return TOOL_INPUT_OTHER;
    }
}

FILE *tool_stdin_binary(void)
{
    _setmode(_fileno(stdin), _O_BINARY);
    return stdin;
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
        target->mode = (unsigned)info.dwFileAttributes;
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

/* A C runtime descriptor for writing to handle, which it then owns; -1
 * with errno set, and the handle closed, where there is none. */
static int descriptor_of(HANDLE handle)
{
    const int fd = _open_osfhandle((intptr_t)handle, _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

/* Every other program may go on reading, writing and renaming the files the
 * tools open, as on Linux. */
static const DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/* Opened with OPEN_ALWAYS and cut to nothing, never CREATE_ALWAYS: that is
 * refused for a hidden or system file, and would clear its attributes. */
int tool_os_open_in_place(const char *path)
{
    wchar_t wide[TOOL_PATH_MAX];
    if (to_wide(path, wide) != 0)
        return -1;
    HANDLE handle =
        CreateFileW(wide, GENERIC_WRITE, k_share_all, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        return fail_with_last_error();
    if (!SetEndOfFile(handle)) {
        const int err = errno_of(GetLastError());
        CloseHandle(handle);
        errno = err;
        return -1;
    }
    return descriptor_of(handle);
}

/* Whether the file's read-only attribute and its ACL let this process
 * write it: the ACL by the system's own judgement, from opening the file for
 * writing. */
int tool_os_is_writable(const char *path)
{
    wchar_t wide[TOOL_PATH_MAX];
    if (to_wide(path, wide) != 0)
        return 0;
    const DWORD attributes = GetFileAttributesW(wide);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        errno = EACCES;
        return 0;
    }
    HANDLE handle = CreateFileW(wide, FILE_WRITE_DATA, k_share_all, NULL, OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        fail_with_last_error();
        return 0;
    }
    CloseHandle(handle);
    return 1;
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

/* Replacing a file takes the right to delete it (its ACL's, or its folder's
 * right to delete what it holds): a file that may be written but not
 * deleted is written in place, as in a sticky folder on Linux. */
int tool_os_replacing_is_refused(const struct ToolOutput *out, const struct ToolTarget *target)
{
    (void)out;
    wchar_t wide[TOOL_PATH_MAX];
    if (to_wide(target->path, wide) != 0)
        return 0;
    HANDLE handle = CreateFileW(wide, DELETE | SYNCHRONIZE, k_share_all, NULL, OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_ACCESS_DENIED;
    CloseHandle(handle);
    return 0;
}

/* The attributes a replaced file keeps (ReplaceFileW keeps them too, where
 * it can; a file system that cannot keep them with it still gets them). */
static const DWORD k_kept_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE
                                       | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

/* The ACL and streams are kept by ReplaceFileW. */
int tool_os_copy_owner_and_mode(int fd, const struct ToolTarget *target)
{
    const DWORD kept = (DWORD)target->mode & k_kept_attributes;
    if (kept == 0)
        return 0;
    FILE_BASIC_INFO basic;
    memset(&basic, 0, sizeof basic); /* 0: times as they are */
    basic.FileAttributes = kept;
    /* A new file that is not hidden is no failure of the output. */
    SetFileInformationByHandle((HANDLE)_get_osfhandle(fd), FileBasicInfo, &basic, sizeof basic);
    return 0;
}

/* Whether the system removes the file when its handle closes (and so when
 * the process ends, however it ends). */
static int set_delete_on_close(HANDLE handle, BOOLEAN on)
{
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = on;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) ? 0 : -1;
}

/* The temporary file is removed by the system if the process ends before
 * it is put in place (killed, its console closed): it is marked for removal
 * on close from the moment it exists, and kept only just before it is put
 * in place. The cleanup signals remove it by its name in the short time in
 * between. */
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
        /* Shared for deleting, so the cleanup can remove it while it is open. */
        HANDLE handle = CreateFileW(wide, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (handle != INVALID_HANDLE_VALUE) {
            /* A file system without it leaves the name to the cleanup signals. */
            set_delete_on_close(handle, TRUE);
            const int fd = descriptor_of(handle);
            if (fd < 0) {
                const int err = errno;
                _wunlink(wide);
                out->temp[0] = '\0';
                errno = err;
                return -1;
            }
            tool_hold_name(fd, out->temp);
            return fd;
        }
        const int err = errno_of(GetLastError());
        out->temp[0] = '\0';
        if (err != EEXIST) {
            errno = err;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

/* While the main thread keeps the temporary file and puts it in place, the
 * cleanup (a signal handler, on a thread of its own) waits: it never sees
 * the name half way. */
static CRITICAL_SECTION g_name_lock;
static volatile LONG g_name_lock_made;
static int g_keeping; /* the main thread holds g_name_lock for the steps below */
static int g_ending;  /* the cleanup has run: the temporary file is never kept */

static void enter_name_lock(void)
{
    if (InterlockedCompareExchange(&g_name_lock_made, 1, 0) == 0) {
        InitializeCriticalSection(&g_name_lock);
        InterlockedExchange(&g_name_lock_made, 2);
    }
    while (g_name_lock_made != 2)
        Sleep(0);
    EnterCriticalSection(&g_name_lock);
}

static void stop_keeping(void)
{
    if (g_keeping) {
        g_keeping = 0;
        LeaveCriticalSection(&g_name_lock);
    }
}

/* Whether another program holds the target open without sharing its
 * removal: then it cannot be replaced. */
static int target_in_use(const struct ToolOutput *out)
{
    wchar_t wide[TOOL_PATH_MAX];
    if (!out->target_exists || to_wide(out->target, wide) != 0)
        return 0;
    HANDLE held = CreateFileW(wide, DELETE | SYNCHRONIZE, k_share_all, NULL, OPEN_EXISTING, 0, NULL);
    if (held == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(held);
    return 0;
}

/* A target in use is said before the mark is cleared (the temporary file
 * then goes when it is closed) and before ReplaceFileW, which can leave a
 * file of its own behind when it fails half way. The steps from here to the
 * file in place are few: a kill between them leaves the temporary file. */
int tool_os_keep_temporary(struct ToolOutput *out)
{
    if (target_in_use(out)) {
        errno = TOOL_EINUSE;
        return -1;
    }
    enter_name_lock();
    g_keeping = 1;
    if (g_ending) { /* the process is ending on a signal: the file goes with it */
        stop_keeping();
        errno = EINTR;
        return -1;
    }
    if (set_delete_on_close((HANDLE)_get_osfhandle(_fileno(out->file)), FALSE) != 0) {
        const DWORD error = GetLastError();
        /* Not marked in the first place: nothing to clear. */
        if (error != ERROR_INVALID_PARAMETER && error != ERROR_INVALID_FUNCTION
            && error != ERROR_NOT_SUPPORTED) {
            stop_keeping();
            errno = errno_of(error);
            return -1;
        }
    }
    return 0;
}

/* Whether ReplaceFileW's error is about the two files (the target may not
 * be replaced, is in use, the disk is full), rather than about what it
 * cannot do. */
static int says_what_stops_the_replace(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_WRITE_PROTECT:
        return 1;
    default:
        return 0;
    }
}

/* Puts the complete, closed temporary file in the target's place: an
 * existing target is replaced with ReplaceFileW, which keeps its
 * attributes, ACL and streams; a new one is the temporary file renamed. */
int tool_os_put_in_place(struct ToolOutput *out)
{
    wchar_t wide_from[TOOL_PATH_MAX];
    wchar_t wide_to[TOOL_PATH_MAX];
    int placed = -1;
    if (to_wide(out->temp, wide_from) == 0 && to_wide(out->target, wide_to) == 0) {
        BOOL done = FALSE;
        DWORD error = ERROR_FILE_NOT_FOUND;
        if (out->target_exists) {
            done = ReplaceFileW(wide_to, wide_from, NULL,
                                REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, NULL, NULL);
            error = done ? 0 : GetLastError();
        }
        /* Never remove-then-rename: another process holding the old file
         * open would make that lose both files. A target gone in between,
         * or a file system or path ReplaceFileW cannot take, takes the
         * rename; what ReplaceFileW says of the files themselves stands. */
        if (!done && !says_what_stops_the_replace(error)) {
            done = MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
            error = done ? 0 : GetLastError();
        } else if (!done
                   && (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT
                       || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)) {
            /* The old file has already left the target's name (no backup
             * name was given), and the new one is still the temporary file:
             * it takes the name by a rename, or stays where it is rather
             * than be removed with nothing left at the target. */
            done = MoveFileExW(wide_from, wide_to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
            if (!done) {
                error = GetLastError();
                out->temp[0] = '\0';
                tool_release_name();
            }
        }
        if (done) {
            out->temp[0] = '\0';
            tool_release_name();
            placed = 0;
        } else {
            errno = errno_of(error);
        }
    }
    const int err = errno;
    stop_keeping();
    errno = err;
    return placed;
}

void tool_os_remove_temp(struct ToolOutput *out)
{
    wchar_t wide[TOOL_PATH_MAX];
    if (to_wide(out->temp, wide) == 0)
        _wunlink(wide);
    stop_keeping();
}

int tool_os_sync(FILE *file)
{
    return _commit(_fileno(file));
}

/* A folder's names last once MoveFileExW (write-through) or ReplaceFileW
 * returns: there is no folder to sync. */
int tool_os_sync_folder(int dir_fd)
{
    (void)dir_fd;
    return 0;
}

int tool_os_sync_direct(FILE *file)
{
    HANDLE handle = (HANDLE)_get_osfhandle(_fileno(file));
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return 0;
    return FlushFileBuffers(handle) ? 0 : fail_with_last_error();
}

/* Cleared of its removal on close, so that it outlasts its handle. */
int tool_os_stage_temporary(struct ToolOutput *out)
{
    const int kept = tool_os_keep_temporary(out);
    const int err = errno;
    stop_keeping();
    errno = err;
    return kept;
}

int tool_os_sync_staged_file(FILE *file, int dir_fd)
{
    (void)dir_fd;
    return tool_os_sync(file);
}

int tool_os_sync_staged_folder(int dir_fd)
{
    (void)dir_fd;
    return 0;
}

/* Temporary files here are named by their full paths, and folders matched
 * by them: no folder is held, so none is locked, and two extractions into
 * one folder at once may mix their files. */
int tool_os_folder_identity(int dir_fd, uint64_t *device, uint64_t *number)
{
    (void)dir_fd;
    (void)device;
    (void)number;
    return -1;
}

int tool_os_lock_folder(uint64_t device, uint64_t number)
{
    (void)device;
    (void)number;
    return -1;
}

void tool_os_unlock_folder(int lock)
{
    (void)lock;
}

void tool_os_remove_name(int handle, const char *name)
{
    (void)handle;
    wchar_t wide[TOOL_PATH_MAX];
    if (to_wide(name, wide) == 0)
        DeleteFileW(wide);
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
static volatile LONG g_held; /* g_held_name is a file to remove */
static int g_installed[CLEANUP_SIGNALS];

/* The descriptor is not kept: the handler runs on another thread than the
 * one that closes it, and removes the file by its name alone (it was opened
 * shared for deleting). */
int tool_os_keep_held_name(int handle, const char *name)
{
    (void)handle;
    if (to_wide(name, g_held_name) != 0)
        return -1;
    InterlockedExchange(&g_held, 1);
    return 0;
}

/* Waits for the main thread to finish putting the file in place, then
 * removes what is still held, and the main thread keeps no temporary file
 * from then on (it would clear the removal). The lock is left again: should
 * the process go on after the handler, the main thread must not wait for
 * ever. */
void tool_os_remove_held_name(void)
{
    enter_name_lock();
    g_ending = 1;
    if (InterlockedExchange(&g_held, 0))
        DeleteFileW(g_held_name);
    LeaveCriticalSection(&g_name_lock);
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
    InterlockedExchange(&g_held, 0);
    for (int i = 0; i < CLEANUP_SIGNALS; ++i) {
        if (g_installed[i])
            signal(k_cleanup_signals[i], SIG_DFL);
        g_installed[i] = 0;
    }
}

/* Windows has no signal mask; its handlers run on a thread of their own, so
 * the name changes hands under a lock that the cleanup takes too. */
void tool_os_block_cleanup_signals(int block)
{
    if (block)
        enter_name_lock();
    else
        LeaveCriticalSection(&g_name_lock);
}

/* The cleanup runs on a thread of its own: no thread has signals to mask. */
void tool_mask_cleanup_signals(int block)
{
    (void)block;
}
