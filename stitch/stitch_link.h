#ifndef STITCH_LINK_H
#define STITCH_LINK_H

#include "format_banks.h"

#include <stddef.h>
#include <stdint.h>

/* One base-address/path pair of the command line and the bank's bytes. */
struct BankInput {
    uint32_t base;
    const char *path;
    uint8_t *contents; /* owned; freed by stitch_free_banks */
    uint32_t length;
    uint32_t offset;
};

enum StitchStatus {
    STITCH_OK = 0,
    STITCH_FAILED,      /* report "ERROR: " message and the C-API error */
    STITCH_OPEN_FAILED, /* a bank did not open: report perror(message) alone */
};

/* What failed, kept for the top level to print. */
struct StitchError {
    enum StitchStatus status;
    int errnum; /* errno when the failure was recorded */
    char message[1024];
};

/* Encodes a header little-endian into out[16]. */
void stitch_encode_header(const struct BankHeader *header, uint8_t out[BANK_HEADER_SIZE]);

/* Links the banks named by a command line (program name first) into the
 * output file named last. Returns STITCH_OK, or a failure described in *err.
 * Nothing is printed; an existing output keeps its bytes unless the run
 * succeeds (tool_output_open tells how each kind of output is written). */
enum StitchStatus stitch_run(int argc, char **argv, struct StitchError *err);

#endif
