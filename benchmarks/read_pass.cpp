// SPDX-License-Identifier: Apache-2.0
// Anchor for loupe: one read-only pass over a file through a reusable
// buffer, with no work on its bytes; prints how many bytes it read.
//
//   read_pass FILE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: read_pass FILE\n");
        return 2;
    }
    const size_t buffer_size = 256 << 10;
    char *buffer = (char *)malloc(buffer_size);
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (buffer == NULL || fd < 0) {
        perror(argv[1]);
        return 1;
    }
    unsigned long long total = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer, buffer_size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            perror(argv[1]);
            return 1;
        }
        if (got == 0)
            break;
        total += (unsigned long long)got;
    }
    close(fd);
    free(buffer);
    printf("%llu\n", total);
    return 0;
}
