// SPDX-License-Identifier: Apache-2.0
#ifndef TOOL_MAP_H
#define TOOL_MAP_H

/* An input mapped whole into memory, read-only, instead of read into a
 * buffer: its bytes come from the file as they are touched, and a range the
 * program is done with can be given back, so that a pass over a file of
 * many GiB keeps only a few MiB of it in memory. tool_map_posix.cpp and
 * tool_map_win32.cpp each define these, and CMake builds the one of the
 * platform. */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

struct ToolMap {
    const uint8_t *data; /* NULL when nothing is mapped */
    size_t size;
    void *handle; /* Windows: the mapping object */
    /* The span of the bytes said to be done with and not yet given back
     * (POSIX: given back a MiB or more at a time). */
    size_t done_from;
    size_t done_to;
};

/* Maps the open input whole, size bytes as tool_input_size measured them.
 * Returns 0, or -1 with errno set when it cannot be mapped: an empty file,
 * one larger than the address space, a device or file system that has no
 * mappings, a system that refuses the address space (a memory limit). The
 * caller then reads it instead (tool_input_read). The file may be closed
 * once it is mapped.
 *
 * A file that shrinks while it is mapped has lost the pages past its new
 * end: touching one faults (SIGBUS), where a read would have ended early.
 * The outputs of the tools never shrink a file in place (they replace it,
 * which leaves the mapped bytes as they were), so this takes another
 * program truncating the file while it is checked. The process then writes
 * fault_message (kept from this call, at most 8 KiB) to standard error and
 * ends with fault_status at once, as a failed read does, rather than crash
 * (for up to four inputs mapped at once). Windows lets no file shrink while
 * a view of it is mapped. */
int tool_map_file(FILE *file, uint64_t size, const char *fault_message, int fault_status,
                  struct ToolMap *map);

/* What the process writes to standard output, before fault_message, when
 * the file shrinks under the mapping (at most 8 KiB; empty by default): the
 * text that makes what it printed before complete (a JSON error object that
 * closes an array, say). Standard output must have been flushed by then. */
void tool_map_fault_output(const struct ToolMap *map, const char *text);

/* Says that the size bytes at data, within the mapping, are done with: the
 * memory that holds them is given back to the system, and a later touch
 * reads them from the file again. Bytes outside the mapping are ignored.
 * Meant for passes that go forward through the file: what is given back
 * may take in the bytes before data as far back as the start of the block
 * the system maps them in (up to 2 MiB), and the span of several small
 * ranges may wait until it reaches a MiB. Either costs only a read of the
 * file again, should those bytes be touched once more. */
void tool_map_release(struct ToolMap *map, const void *data, size_t size);

/* Unmaps it; a map with nothing mapped is left as it is. */
void tool_unmap(struct ToolMap *map);

#endif
