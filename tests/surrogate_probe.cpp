// SPDX-License-Identifier: Apache-2.0
// Windows only: runs a program with a command line no Unix argument vector
// can carry through wine, and passes on its exit status.
//
//   surrogate_probe.exe PROGRAM ARG...
//
// Each "<D800>" in an argument becomes that code unit alone (a lone high
// surrogate), which wine's own decoding of a Unix argument never makes. The
// program's standard streams are this one's.
#include <windows.h>

#include <cwchar>
#include <string>

static std::wstring quoted(const std::wstring &arg)
{
    std::wstring out = L"\"";
    for (size_t i = 0; i < arg.size(); ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        out += arg[i];
    }
    return out + L"\"";
}

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2) {
        fwprintf(stderr, L"usage: surrogate_probe PROGRAM ARG...\n");
        return 2;
    }
    std::wstring commandLine;
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        for (size_t at = arg.find(L"<D800>"); at != std::wstring::npos; at = arg.find(L"<D800>"))
            arg.replace(at, 6, 1, wchar_t(0xD800));
        if (i > 1)
            commandLine += L' ';
        commandLine += quoted(arg);
    }
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(NULL, &commandLine[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
        fwprintf(stderr, L"surrogate_probe: cannot start %ls (error %lu)\n", argv[1], GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 2;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(status);
}
