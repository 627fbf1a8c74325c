// SPDX-License-Identifier: Apache-2.0
// Anchor for loupe's speed: read a whole file and run one CRC-16 pass over
// it, the least work that checking a package's data can take.
#include "zx_checksum.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: read_crc FILE\n");
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    unsigned char *data = (unsigned char *)malloc(size > 0 ? (size_t)size : 1);
    const size_t got = data != NULL ? fread(data, 1, (size_t)size, file) : 0;
    fclose(file);
    printf("0x%04X\n", zx_crc16(data, got));
    free(data);
    return got == (size_t)size ? 0 : 1;
}
