// SPDX-License-Identifier: Apache-2.0
// Anchor for the writers: the least that writing an output of given bytes
// safely can cost. Reads the inputs in order through one buffer, writes
// their bytes to a temporary file in the output's folder, syncs its data,
// renames it over the output and syncs the folder, as a writer's output
// does, with no other work.
//
//   io_floor OUT IN...
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace
{

const size_t BUFFER_SIZE = 1 << 20;

char *g_temp = NULL;

void fail(const char *what)
{
    perror(what);
    if (g_temp != NULL)
        unlink(g_temp);
    exit(1);
}

void write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            fail("io_floor: write");
        data += put;
        size -= (size_t)put;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: io_floor OUT IN...\n");
        return 2;
    }
    const char *out = argv[1];
    const char *slash = strrchr(out, '/');
    const size_t dir_len = slash == NULL ? 1 : slash == out ? 1 : (size_t)(slash - out);
    char *dir = (char *)malloc(dir_len + 1);
    g_temp = (char *)malloc(dir_len + 32);
    char *buffer = (char *)malloc(BUFFER_SIZE);
    if (dir == NULL || g_temp == NULL || buffer == NULL) {
        fprintf(stderr, "io_floor: out of memory\n");
        return 1;
    }
    if (slash == NULL)
        memcpy(dir, ".", 2);
    else {
        memcpy(dir, out, dir_len);
        dir[dir_len] = '\0';
    }
    snprintf(g_temp, dir_len + 32, "%s/.io_floor.XXXXXX", dir);
    const int fd = mkstemp(g_temp);
    if (fd < 0) {
        g_temp = NULL;
        fail("io_floor: mkstemp");
    }
    for (int k = 2; k < argc; ++k) {
        const int in = open(argv[k], O_RDONLY | O_CLOEXEC);
        if (in < 0)
            fail(argv[k]);
        for (;;) {
            const ssize_t got = read(in, buffer, BUFFER_SIZE);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                fail(argv[k]);
            if (got == 0)
                break;
            write_all(fd, buffer, (size_t)got);
        }
        close(in);
    }
    if (fdatasync(fd) != 0)
        fail("io_floor: fdatasync");
    if (close(fd) != 0)
        fail("io_floor: close");
    if (rename(g_temp, out) != 0)
        fail("io_floor: rename");
    g_temp = NULL;
    const int dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0 || fsync(dir_fd) != 0)
        fail("io_floor: fsync of the folder");
    close(dir_fd);
    free(buffer);
    free(dir);
    return 0;
}
