#ifndef SQUEEZER_PACK_H
#define SQUEEZER_PACK_H

#include "format_packed.h"

#include <stddef.h>
#include <stdint.h>

/* The 16-byte header in front of the LZ4 block; all fields little-endian. */
struct PackHeader {
    uint32_t dict_size; /* full dictionary length; 0 without one */
    uint32_t dict_addr; /* 0 when the dictionary file did not open */
    uint32_t load_addr;
    uint32_t uncompressed_size;
};

/* How a run ended, for the top level to report and turn into an exit status. */
enum SqueezerStatus {
    SQUEEZER_OK = 0,
    SQUEEZER_USAGE,      /* print the usage line on stdout; status 1 */
    SQUEEZER_INPUT_OPEN, /* perror(message) for the input; status -1 */
    SQUEEZER_PERROR,     /* perror(message) for another path; status 1 */
    SQUEEZER_FAILED,     /* "ERROR: " message on stderr; status 1 */
};

struct SqueezerResult {
    enum SqueezerStatus status;
    int errnum; /* errno when a perror failure was recorded */
    char message[1024];
    /* Filled on success, for the summary line. */
    uint32_t uncompressed_size;
    uint32_t compressed_size;
    uint32_t dict_size;
};

/* Encodes a header little-endian into out[16]. */
void squeezer_encode_header(const struct PackHeader *header, uint8_t out[PACKED_HEADER_SIZE]);

/* Compression ratio in percent as the summary line prints it; 0 for an
 * empty input, where no ratio exists. */
double squeezer_ratio(uint32_t compressed, uint32_t uncompressed);

/* Packs the image named by a command line (program name first). Returns the
 * status, also stored in *result. Prints nothing; an existing output keeps
 * its bytes unless the run succeeds (tool_output_open tells how each kind of
 * output is written). */
enum SqueezerStatus squeezer_run(int argc, char **argv, struct SqueezerResult *result);

#endif
