// SPDX-License-Identifier: Apache-2.0
// A Windows program the process suites start under wine for what a Linux
// program cannot do to a Windows one: hold a file open with a share mode,
// read and set a file's attributes, and start a program with arguments no
// Linux command line can carry.
//   win_probe hold PATH SHARE       opens PATH with the share mode SHARE,
//                                   prints "held", keeps it until stdin ends
//   win_probe attributes PATH       prints PATH's attributes in hexadecimal
//   win_probe set-attributes PATH N gives PATH the attributes N
//   win_probe run PROGRAM ARG...    runs PROGRAM with the arguments, each
//                                   "<D800>" in them a lone surrogate, and
//                                   exits with its status
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static int hold(const wchar_t *path, const wchar_t *share)
{
    HANDLE handle =
        CreateFileW(path, GENERIC_READ, (DWORD)wcstoul(share, NULL, 0), NULL, OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        printf("error %lu\n", GetLastError());
        return 1;
    }
    printf("held\n");
    fflush(stdout);
    char buffer[64];
    while (fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    CloseHandle(handle);
    return 0;
}

// One argument quoted for the command line as the C runtime reads it back:
// backslashes are doubled where a quote follows them (the argument's own
// quotes, or the closing one).
static void append_quoted(wchar_t *line, const wchar_t *arg)
{
    wcscat(line, L" \"");
    size_t at = wcslen(line);
    size_t backslashes = 0;
    for (const wchar_t *p = arg; *p; ++p) {
        if (wcsncmp(p, L"<D800>", 6) == 0) {
            line[at++] = 0xD800;
            p += 5;
            backslashes = 0;
            continue;
        }
        if (*p == L'"') {
            for (size_t i = 0; i < backslashes + 1; ++i)
                line[at++] = L'\\';
        }
        backslashes = *p == L'\\' ? backslashes + 1 : 0;
        line[at++] = *p;
    }
    for (size_t i = 0; i < backslashes; ++i)
        line[at++] = L'\\';
    line[at++] = L'"';
    line[at] = 0;
}

static int run(int argc, wchar_t **argv)
{
    static wchar_t line[32768];
    line[0] = 0;
    for (int i = 2; i < argc; ++i)
        append_quoted(line, argv[i]);
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(argv[2], line + 1, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        printf("error %lu\n", GetLastError());
        return 125;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 125;
    GetExitCodeProcess(process.hProcess, &status);
    return (int)status;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 4 && wcscmp(argv[1], L"hold") == 0)
        return hold(argv[2], argv[3]);
    if (argc == 3 && wcscmp(argv[1], L"attributes") == 0) {
        const DWORD attributes = GetFileAttributesW(argv[2]);
        printf("%lx\n", attributes);
        return attributes == INVALID_FILE_ATTRIBUTES;
    }
    if (argc == 4 && wcscmp(argv[1], L"set-attributes") == 0)
        return !SetFileAttributesW(argv[2], (DWORD)wcstoul(argv[3], NULL, 0));
    if (argc >= 3 && wcscmp(argv[1], L"run") == 0)
        return run(argc, argv);
    return 2;
}
