#ifndef FORMAT_PACKED_H
#define FORMAT_PACKED_H

/* The packed image squeezer writes, read back by loupe: a 16-byte header of
 * four little-endian 32-bit fields, then one raw LZ4 block (no frame, no size,
 * no checksum) that fills the rest of the file. */

#define PACKED_HEADER_SIZE 16
#define PACKED_DICT_SIZE 0 /* full dictionary length; 0 without one */
#define PACKED_DICT_ADDR 4 /* 0 when the dictionary did not open */
#define PACKED_LOAD_ADDR 8
#define PACKED_UNCOMPRESSED_SIZE 12

/* A block's matches reach at most this far back, so only the dictionary's
 * last 64 KiB matter. */
#define PACKED_DICT_WINDOW 65536u

/* Largest input one LZ4 block takes (LZ4_MAX_INPUT_SIZE). */
#define PACKED_MAX_UNCOMPRESSED 0x7E000000u

#endif
