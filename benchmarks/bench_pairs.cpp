// SPDX-License-Identifier: Apache-2.0
// Times a program beside its anchor in alternating rounds and prints one JSON
// line: both medians, both peak memories and the median of the per-round
// ratios (program / anchor) with their 10th-90th percentile and min-max.
//
//   bench_pairs [-r ROUNDS] [-w WARMUP] [-p PREPARE] [-o FILE] ANCHOR... ::: [-o FILE] PROGRAM...
//
// Round i runs the anchor once and the program once, the anchor first in even
// rounds and the program first in odd ones, so that a drift of the machine
// (clock, caches, the disk's writeback) falls on both alike. WARMUP rounds
// (default 3) come first and are not timed. Each run is started with
// posix_spawn (no shell, the executable looked up in PATH once) and timed
// from before the spawn to wait4's return on the monotonic clock; wait4's
// rusage gives its peak resident memory. A run's standard output goes to
// /dev/null, or to FILE (made anew each run) after -o. PREPARE, when given,
// runs through /bin/sh -c before every run, untimed. Any run that fails ends
// the benchmark at once with status 1, saying which command and how.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace
{

struct Command {
    char **argv;        // NULL-terminated, within main's argv
    const char *path;   // the executable, PATH searched once
    const char *output; // where its standard output goes
    double *ms;         // wall time of each timed round
    long peak_kb;       // the largest ru_maxrss of its runs
};

void usage()
{
    fprintf(stderr, "usage: bench_pairs [-r ROUNDS] [-w WARMUP] [-p PREPARE] [-o FILE] ANCHOR... ::: "
                    "[-o FILE] PROGRAM...\n");
    exit(2);
}

double now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

/* The executable name stands for: itself when it holds a '/', else the first
 * executable file of that name in PATH, as execvp would find it. */
const char *find_executable(const char *name)
{
    if (strchr(name, '/') != NULL)
        return name;
    const char *path = getenv("PATH");
    if (path == NULL)
        path = "/usr/local/bin:/usr/bin:/bin";
    const size_t name_len = strlen(name);
    while (*path != '\0') {
        const char *end = strchr(path, ':');
        const size_t dir_len = end != NULL ? (size_t)(end - path) : strlen(path);
        char *candidate = (char *)malloc(dir_len + name_len + 3);
        if (candidate == NULL)
            break;
        if (dir_len == 0)
            snprintf(candidate, name_len + 3, "./%s", name);
        else
            snprintf(candidate, dir_len + name_len + 2, "%.*s/%s", (int)dir_len, path, name);
        struct stat st;
        if (stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && access(candidate, X_OK) == 0)
            return candidate;
        free(candidate);
        if (end == NULL)
            break;
        path = end + 1;
    }
    return name; // posix_spawn then fails with ENOENT, which is reported
}

void print_command(FILE *out, char **argv)
{
    for (char **arg = argv; *arg != NULL; ++arg) {
        if (arg != argv)
            fputc(' ', out);
        // Show only the start of long command lines (banks by the thousand).
        if (arg - argv == 12) {
            fputs("...", out);
            break;
        }
        fputs(*arg, out);
    }
}

/* Runs argv (executable path) with its standard output to out; returns its
 * wall time in ms and stores its peak resident memory in *peak_kb. Exits
 * with status 1 when it cannot start or does not end with status 0. */
double run(const char *path, char **argv, const char *out, long *peak_kb)
{
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0
        || posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0666) != 0) {
        fprintf(stderr, "bench_pairs: out of memory\n");
        exit(1);
    }
    const double start = now_ms();
    pid_t pid;
    const int failed = posix_spawn(&pid, path, &actions, NULL, argv, environ);
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    if (failed == 0) {
        while (wait4(pid, &status, 0, &usage) < 0) {
            if (errno != EINTR) {
                perror("bench_pairs: wait4");
                exit(1);
            }
        }
    }
    const double ms = now_ms() - start;
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "bench_pairs: '");
        print_command(stderr, argv);
        if (failed != 0)
            fprintf(stderr, "' could not start: %s\n", strerror(failed));
        else if (WIFSIGNALED(status))
            fprintf(stderr, "' ended by signal %d\n", WTERMSIG(status));
        else
            fprintf(stderr, "' ended with status %d\n", WEXITSTATUS(status));
        exit(1);
    }
    *peak_kb = usage.ru_maxrss;
    return ms;
}

void run_prepare(char **sh_argv)
{
    long ignored;
    run("/bin/sh", sh_argv, "/dev/null", &ignored);
}

int compare_doubles(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y ? 1 : 0;
}

/* The p-th quantile (0..1) of n sorted values, interpolated between ranks. */
double quantile(const double *sorted, int n, double p)
{
    const double rank = p * (n - 1);
    const int low = (int)rank;
    if (low + 1 >= n)
        return sorted[n - 1];
    return sorted[low] + (rank - low) * (sorted[low + 1] - sorted[low]);
}

double median_of(const double *values, int n)
{
    double *sorted = (double *)malloc(sizeof(double) * (size_t)n);
    if (sorted == NULL) {
        fprintf(stderr, "bench_pairs: out of memory\n");
        exit(1);
    }
    memcpy(sorted, values, sizeof(double) * (size_t)n);
    qsort(sorted, (size_t)n, sizeof(double), compare_doubles);
    const double median = quantile(sorted, n, 0.5);
    free(sorted);
    return median;
}

int parse_count(const char *text, int least)
{
    char *end = NULL;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < least || value > 100000)
        usage();
    return (int)value;
}

/* Reads [-o FILE] COMMAND... from argv[*i] up to ":::" or the end. */
void parse_command(int argc, char **argv, int *i, Command *command)
{
    command->output = "/dev/null";
    if (*i + 1 < argc && strcmp(argv[*i], "-o") == 0) {
        command->output = argv[*i + 1];
        *i += 2;
    }
    const int first = *i;
    while (*i < argc && strcmp(argv[*i], ":::") != 0)
        ++*i;
    if (*i == first)
        usage();
    command->argv = argv + first;
    command->path = find_executable(argv[first]);
    command->peak_kb = 0;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 30, warmup = 3;
    const char *prepare = NULL;
    int i = 1;
    while (i + 1 < argc && argv[i][0] == '-' && argv[i][1] != '\0' && argv[i][2] == '\0'
           && argv[i][1] != 'o') {
        if (argv[i][1] == 'r')
            rounds = parse_count(argv[i + 1], 1);
        else if (argv[i][1] == 'w')
            warmup = parse_count(argv[i + 1], 0);
        else if (argv[i][1] == 'p')
            prepare = argv[i + 1];
        else
            usage();
        i += 2;
    }
    Command commands[2];
    parse_command(argc, argv, &i, &commands[0]);
    if (i >= argc)
        usage();
    argv[i++] = NULL; // ends the anchor's argv
    parse_command(argc, argv, &i, &commands[1]);
    if (i != argc)
        usage();

    char sh[] = "/bin/sh", dash_c[] = "-c";
    char *sh_argv[] = {sh, dash_c, (char *)prepare, NULL};
    double *ratios = (double *)malloc(sizeof(double) * (size_t)rounds);
    commands[0].ms = (double *)malloc(sizeof(double) * (size_t)rounds);
    commands[1].ms = (double *)malloc(sizeof(double) * (size_t)rounds);
    if (ratios == NULL || commands[0].ms == NULL || commands[1].ms == NULL) {
        fprintf(stderr, "bench_pairs: out of memory\n");
        return 1;
    }
    for (int round = -warmup; round < rounds; ++round) {
        const int first = (round & 1) != 0 ? 1 : 0;
        for (int k = 0; k < 2; ++k) {
            Command *c = &commands[first ^ k];
            if (prepare != NULL)
                run_prepare(sh_argv);
            long peak_kb = 0;
            const double ms = run(c->path, c->argv, c->output, &peak_kb);
            if (round < 0)
                continue;
            c->ms[round] = ms;
            if (peak_kb > c->peak_kb)
                c->peak_kb = peak_kb;
        }
        if (round >= 0)
            ratios[round] = commands[1].ms[round] / commands[0].ms[round];
    }
    qsort(ratios, (size_t)rounds, sizeof(double), compare_doubles);
    printf("{\"rounds\": %d, \"anchor_ms\": %.3f, \"anchor_kb\": %ld, \"program_ms\": %.3f, "
           "\"program_kb\": %ld, \"ratio\": %.4f, \"ratio_p10\": %.4f, \"ratio_p90\": %.4f, "
           "\"ratio_min\": %.4f, \"ratio_max\": %.4f}\n",
           rounds, median_of(commands[0].ms, rounds), commands[0].peak_kb, median_of(commands[1].ms, rounds),
           commands[1].peak_kb, quantile(ratios, rounds, 0.5), quantile(ratios, rounds, 0.1),
           quantile(ratios, rounds, 0.9), ratios[0], ratios[rounds - 1]);
    return 0;
}
