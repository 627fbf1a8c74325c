// SPDX-License-Identifier: Apache-2.0
// Anchors for loupe: one read-only pass over a file with no work on its
// bytes, through a reusable buffer or, with --whole, into one fresh buffer
// the size of the file (what a reader that holds the file pays); prints how
// many bytes it read.
//
//   read_pass [--whole] FILE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const int whole = argc == 3 && strcmp(argv[1], "--whole") == 0;
    if (argc != 2 && !whole) {
        fprintf(stderr, "usage: read_pass [--whole] FILE\n");
        return 2;
    }
    const char *path = argv[argc - 1];
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        perror(path);
        return 1;
    }
    const size_t buffer_size = whole ? (size_t)st.st_size + 1 : 256 << 10;
    char *buffer = (char *)malloc(buffer_size);
    if (buffer == NULL) {
        perror(path);
        return 1;
    }
    char *at = buffer;
    unsigned long long total = 0;
    for (;;) {
        const size_t room = whole ? buffer_size - (size_t)(at - buffer) : buffer_size;
        if (room == 0)
            break; /* the file grew past its size: enough for an anchor */
        const ssize_t got = read(fd, at, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            perror(path);
            return 1;
        }
        if (got == 0)
            break;
        total += (unsigned long long)got;
        if (whole)
            at += got;
    }
    close(fd);
    free(buffer);
    printf("%llu\n", total);
    return 0;
}
