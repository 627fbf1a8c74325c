#include "squeezer_pack.h"
#include "tool_io.h"

#include <errno.h>
#include <stdio.h>

static int run_squeezer(int argc, char **argv)
{
    tool_protect_std_descriptors();
    static struct SqueezerResult result;
    switch (squeezer_run(argc, argv, &result)) {
    case SQUEEZER_OK:
        if (result.dict_size > 0)
            printf("compress %s (%d) ----> %s (%d) ratio=%.1f%% use dict %s\n", tool_display(argv[1]),
                   (int)result.uncompressed_size, tool_display(argv[2]), (int)result.compressed_size,
                   squeezer_ratio(result.compressed_size, result.uncompressed_size), tool_display(argv[5]));
        else
            printf("compress %s (%d) ----> %s (%d) ratio=%.1f%%  no dict \n", tool_display(argv[1]),
                   (int)result.uncompressed_size, tool_display(argv[2]), (int)result.compressed_size,
                   squeezer_ratio(result.compressed_size, result.uncompressed_size));
        return 0;
    case SQUEEZER_USAGE:
        printf("usage: squeezer in_file_path out_file_path run_addr load_addr dict_file_path dict_addr\n");
        return 1;
    case SQUEEZER_INPUT_OPEN:
        errno = result.errnum;
        perror(tool_display(result.message));
        return -1;
    case SQUEEZER_PERROR:
        errno = result.errnum;
        perror(tool_display(result.message));
        return 1;
    case SQUEEZER_FAILED:
        break;
    }
    fprintf(stderr, "ERROR: %s\n", tool_display(result.message));
    return 1;
}

TOOL_MAIN(run_squeezer)
