// SPDX-License-Identifier: Apache-2.0
// emberwrap's command on any argument list, run as the program itself (a
// console needs a process of its own) in a fresh folder holding a valid
// version-info file, an ember image and an empty file. It ends with one of
// its documented exit codes (0, 1, 8, 38 and the low bytes of -1, -4, -5,
// -6, -14); a sanitizer's report ends it with 86, which is none of them.
// Where it succeeds it has written exactly one new file, named byte for byte
// by the argument after --output, or after -o only where --output is absent
// or has no single value: so a path whose bytes do not decode (it would name
// another file) is never written. Where it fails, nothing is new; and the
// inputs stay as they were.
#include "fuzz_folders.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

extern char **environ;

namespace
{

std::string g_parent;
std::string g_run;
std::string g_log;
std::vector<std::string> g_env; // the fuzzer's environment, sanitizers told to end with 86

// A version-info file emberwrap takes: 16 bytes or more, the first
// little-endian value at least 0x0B5A1863.
const char k_info[] = "\x63\x18\x5a\x0b"
                      "0123456789abcdef";
const char k_ember[] = "an ember image";

std::string read_path(const std::string &path)
{
    std::string text;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == NULL)
        return "\x01missing";
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    fclose(file);
    return text;
}

void write_path(const std::string &path, const std::string &bytes)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (file == NULL || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fclose(file) != 0)
        abort();
}

std::set<std::string> entries()
{
    std::set<std::string> names;
    DIR *dir = opendir(g_run.c_str());
    if (dir == NULL)
        abort();
    for (struct dirent *entry = readdir(dir); entry != NULL; entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.insert(entry->d_name);
    }
    closedir(dir);
    return names;
}

// Runs emberwrap in g_run; returns its exit status, or -1 when a signal
// ended it or it ran for more than 10 seconds.
int run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    argv.push_back((char *)EMBERWRAP_PATH);
    for (const std::string &arg : args)
        argv.push_back((char *)arg.c_str());
    argv.push_back(NULL);
    std::vector<char *> envp;
    for (const std::string &entry : g_env)
        envp.push_back((char *)entry.c_str());
    envp.push_back(NULL);
    const pid_t pid = fork();
    if (pid < 0)
        abort();
    if (pid == 0) {
        const int log = open(g_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_RDONLY);
        if (log < 0 || null < 0 || chdir(g_run.c_str()) != 0 || dup2(null, 0) < 0 || dup2(log, 1) < 0
            || dup2(log, 2) < 0)
            _exit(127);
        execve(EMBERWRAP_PATH, argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    for (int waited = 0;; ++waited) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            abort();
        if (waited == 10000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        const struct timespec pause = {0, 1000000};
        nanosleep(&pause, NULL);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool is_key(const std::string &arg)
{
    return !arg.empty() && arg[0] == '-';
}

// The values of a key as emberwrap's parser groups them: the arguments
// after it up to the next key. Sets *times to how often the key is given.
std::vector<std::string> values_of(const std::vector<std::string> &args, const std::string &key, int *times)
{
    std::vector<std::string> values;
    *times = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != key)
            continue;
        ++*times;
        for (size_t k = i + 1; k < args.size() && !is_key(args[k]); ++k)
            values.push_back(args[k]);
    }
    return values;
}

// The file a path names in g_run, as readdir shows it ("./a" is "a"); empty
// when it names one in another folder.
std::string entry_named(const std::string &path)
{
    std::string rest = path;
    while (rest.compare(0, 2, "./") == 0) {
        rest = rest.substr(2);
        while (!rest.empty() && rest[0] == '/')
            rest = rest.substr(1);
    }
    return rest.find('/') == std::string::npos ? rest : std::string();
}

void fail(const char *what)
{
    fprintf(stderr, "fuzz_emberwrap_command: %s\n--- emberwrap's output:\n%s\n---\n", what,
            read_path(g_log).c_str());
    abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_parent = fuzz_folders::make_folder("fuzz_emberwrap_command");
    g_run = g_parent + "/run";
    g_log = g_parent + "/log";
    bool asan = false, ubsan = false;
    for (char **entry = environ; *entry != NULL; ++entry) {
        std::string text = *entry;
        if (text.compare(0, 13, "ASAN_OPTIONS=") == 0) {
            text += ":exitcode=86";
            asan = true;
        } else if (text.compare(0, 14, "UBSAN_OPTIONS=") == 0) {
            text += ":exitcode=86";
            ubsan = true;
        }
        g_env.push_back(text);
    }
    if (!asan)
        g_env.push_back("ASAN_OPTIONS=exitcode=86");
    if (!ubsan)
        g_env.push_back("UBSAN_OPTIONS=exitcode=86");
    atexit([] { fuzz_folders::remove_tree(g_parent); });
    return 0;
}

// The input: the arguments, separated by zero bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += (char)data[i];
    }
    if (size == 0)
        args.clear();
    // Only paths that stay in the run's folder.
    for (const std::string &arg : args) {
        if (arg.size() > 200 || (!arg.empty() && arg[0] == '/') || arg.find("..") != std::string::npos)
            return -1;
    }
    if (args.size() > 12)
        return -1;

    if (mkdir(g_run.c_str(), 0700) != 0)
        abort();
    write_path(g_run + "/v.info", std::string(k_info, sizeof k_info - 1));
    write_path(g_run + "/e.ember", k_ember);
    write_path(g_run + "/empty", "");
    const std::set<std::string> before = entries();
    const int status = run(args);
    const std::set<std::string> after = entries();

    static const int k_documented[] = {0, 1, 8, 38, 255, 252, 251, 250, 242};
    bool documented = false;
    for (const int code : k_documented)
        documented = documented || status == code;
    if (!documented)
        fail("an exit status that is no documented code");
    if (read_path(g_run + "/v.info") != std::string(k_info, sizeof k_info - 1)
        || read_path(g_run + "/e.ember") != k_ember || read_path(g_run + "/empty") != "")
        fail("an input changed");

    std::set<std::string> made;
    for (const std::string &name : after) {
        if (before.count(name) == 0)
            made.insert(name);
    }
    bool asked = false; // help or version
    for (const std::string &key : {"--help", "-h", "-?", "--version", "-v"}) {
        int times = 0;
        values_of(args, key, &times);
        asked = asked || times > 0;
    }
    if (status != 0 || asked || args.empty()) {
        if (!made.empty())
            fail("a file was made where the command wrote no package");
    } else {
        // The package, and nothing else, under the name the winning option gives.
        if (made.size() != 1)
            fail("a package run made no file, or more than one");
        const std::string name = *made.begin();
        int long_times = 0, short_times = 0;
        const std::vector<std::string> long_values = values_of(args, "--output", &long_times);
        const std::vector<std::string> short_values = values_of(args, "-o", &short_times);
        std::string expected;
        if (long_times == 1 && long_values.size() == 1)
            expected = long_values[0];
        else if (long_times <= 1 && short_times == 1 && short_values.size() == 1)
            expected = short_values[0];
        const bool twice = long_times > 1 || short_times > 1; // which counts is the parser's own rule
        if (expected.empty() && !twice)
            fail("a package written with no single output value");
        if (!twice && entry_named(expected) != name)
            fail("the package is not where the winning option names it");
    }
    if (!fuzz_folders::remove_tree(g_run))
        abort();
    return 0;
}
