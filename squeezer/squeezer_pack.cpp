// SPDX-License-Identifier: Apache-2.0
#include "squeezer_pack.h"

#include <lz4.h>
#include <lz4hc.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

// Compresses an image into one LZ4 block, optionally primed with a dictionary, and fills in the
// header values that go with it. squeezer_pack() checks both sizes before it narrows them to 32
// bits or int, then passes the end of the dictionary to compress_block(). The resulting block
// belongs to the caller until squeezer_free() releases it. The assertion keeps the format's limit
// and LZ4's equal, so that one size check serves both.
static_assert(PACKED_MAX_UNCOMPRESSED == LZ4_MAX_INPUT_SIZE, "the format's size limit is LZ4's");

int squeezer_check_image_size(const char *name, uint64_t size, struct ToolError *err)
{
    if (size <= PACKED_MAX_UNCOMPRESSED)
        return SQUEEZER_OK;
    return tool_fail(err, SQUEEZER_FAILED, 0, "input %s is %llu bytes long, LZ4 takes at most %d", name,
                     (unsigned long long)size, LZ4_MAX_INPUT_SIZE);
}

// The limit applies to the whole dictionary, even though only its last window reaches LZ4, because
// the full size is stored in the 32-bit header field.
int squeezer_check_dict_size(const char *name, uint64_t size, struct ToolError *err)
{
    if (size <= INT_MAX)
        return SQUEEZER_OK;
    return tool_fail(err, SQUEEZER_FAILED, 0, "dictionary %s is %llu bytes long, at most %d are supported",
                     name, (unsigned long long)size, INT_MAX);
}

// The compressed size as a percentage of the original: 50 of 200 bytes gives 25.0, and data that
// grows gives more than 100. An empty image gives 0.0 instead of a division by zero.
double squeezer_ratio(uint32_t compressed, uint32_t uncompressed)
{
    return uncompressed == 0 ? 0.0 : (double)compressed / (double)uncompressed * 100.0;
}

/* One LZ4 HC block at the default level, primed with the dictionary's
 * window (window_size bytes, none when 0). Returns the block size, or 0 on
 * failure. */
static int compress_block(const uint8_t *input, int input_size, const uint8_t *window, int window_size,
                          char *out, int capacity)
{
    LZ4_streamHC_t *stream = LZ4_createStreamHC();
    if (stream == NULL)
        return 0;
    // The level is set before the dictionary is loaded, because a reset drops what the stream has
    // loaded.
    LZ4_resetStreamHC_fast(stream, LZ4HC_CLEVEL_DEFAULT);
    if (window_size > 0)
        LZ4_loadDictHC(stream, (const char *)window, window_size);
    const int size = LZ4_compress_HC_continue(stream, (const char *)input, out, input_size, capacity);
    LZ4_freeStreamHC(stream);
    return size;
}

int squeezer_pack(const struct SqueezerBytes *image, const struct SqueezerDict *dict,
                  struct SqueezerPacked *packed, struct ToolError *err)
{
    // Cleared before the first check, so that squeezer_free() can be called after a failure too.
    packed->block = NULL;
    packed->block_size = 0;
    if (squeezer_check_image_size(image->name, image->size, err) != SQUEEZER_OK
        || (dict != NULL && squeezer_check_dict_size(dict->name, dict->size, err) != SQUEEZER_OK))
        return SQUEEZER_FAILED;
    // A tail longer than the dictionary contradicts itself, and the header would then describe a
    // different dictionary from the one used.
    if (dict != NULL && dict->tail_size > dict->size)
        return tool_fail(err, SQUEEZER_FAILED, 0, "dictionary %s: %zu bytes given of its %llu", dict->name,
                         dict->tail_size, (unsigned long long)dict->size);
    packed->header.dict_size = dict != NULL ? (uint32_t)dict->size : 0;
    packed->header.dict_addr = dict != NULL ? dict->address : 0;
    packed->header.load_addr = image->address;
    packed->header.uncompressed_size = (uint32_t)image->size;

    /* LZ4 would skip all but the last window itself; naming only the window
     * lets a caller read no more of the dictionary than that. */
    const size_t window_size = dict == NULL                           ? 0
                               : dict->tail_size < PACKED_DICT_WINDOW ? dict->tail_size
                                                                      : PACKED_DICT_WINDOW;
    // Matches reach back from the end of the dictionary, so the window is the last window_size
    // bytes of the tail, not the first.
    const uint8_t *window = dict == NULL ? NULL : dict->tail + (dict->tail_size - window_size);
    const int input_size = (int)image->size;
    // The worst-case size, so data that does not compress still fits. It is above 0 even for an
    // empty image.
    const int capacity = LZ4_compressBound(input_size);
    char *block = (char *)malloc((size_t)capacity);
    if (block == NULL)
        return tool_fail(err, SQUEEZER_FAILED, ENOMEM, "out of memory for %d bytes", capacity);
    const int block_size = compress_block(image->data, input_size, window, (int)window_size, block, capacity);
    if (block_size <= 0) {
        free(block);
        return tool_fail(err, SQUEEZER_FAILED, 0, "LZ4 compression of %s failed", image->name);
    }
    // Ownership passes to the caller here; on the failure path above the block has already been
    // freed.
    packed->block = (uint8_t *)block;
    packed->block_size = (size_t)block_size;
    return SQUEEZER_OK;
}

// Clearing the pointer makes a second call harmless, since free() ignores NULL.
void squeezer_free(struct SqueezerPacked *packed)
{
    free(packed->block);
    packed->block = NULL;
}
