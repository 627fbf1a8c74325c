// SPDX-License-Identifier: Apache-2.0
/* How loupe takes in a file: mapped where it can be, so that memory stays
 * flat in the file's size, read whole where it cannot (an empty file, a
 * memory limit, standard input from a pipe). */
#include "loupe.h"

#include "format_banks.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace loupe
{

namespace
{

/* Largest file any of the three tools writes: a linked image whose last
 * bank starts at the largest 32-bit offset. A bigger file is not read. */
const uint64_t k_limit = BANK_MAX_IMAGE < SIZE_MAX ? BANK_MAX_IMAGE : SIZE_MAX;

/* Standard input: a regular file redirected into it mapped like any file,
 * its bytes from where it stands on (*skip: how many before), a pipe read to
 * its end. */
enum ToolReadStep take_stdin(struct ToolInput *in, enum ToolInputKind *kind, ToolMap *map, size_t *skip)
{
    *in = ToolInput{tool_stdin_binary(), 0, NULL, 0, 0};
    *kind = tool_input_kind(in->file);
    if (*kind == TOOL_INPUT_PIPE)
        return tool_input_read_all(in, k_limit);
    if (*kind != TOOL_INPUT_SIZED) {
        in->errnum = ESPIPE;
        return TOOL_READ_SIZE;
    }
    const long where = ftell(in->file);
    if (where < 0)
        return tool_input_read_all(in, k_limit);
    enum ToolReadStep step = tool_input_measure(in, UINT64_MAX);
    if (step != TOOL_READ_OK)
        return step;
    /* Measuring moved the offset the file shares with the shell; put back
     * where it stood, for the program that reads it next. */
    if (where > 0 && fseek(in->file, where, SEEK_SET) != 0) {
        in->errnum = errno;
        return TOOL_READ_SHORT;
    }
    const uint64_t before = (uint64_t)where < in->size ? (uint64_t)where : in->size;
    if (in->size - before > k_limit) {
        in->size -= before;
        return TOOL_READ_TOO_LARGE;
    }
    const std::string shrunk = "loupe: " + cut_short_text("-") + "\n";
    if (before < in->size && tool_map_file(in->file, in->size, shrunk.c_str(), 3, map) == 0) {
        *skip = (size_t)before;
        return TOOL_READ_OK;
    }
    if (before == 0)
        return tool_input_read(in, UINT64_MAX);
    /* Not mapped: read from where it stood, as from a pipe. */
    return tool_input_read_all(in, k_limit);
}

enum ToolReadStep take_file(const char *path, struct ToolInput *in, ToolMap *map)
{
    enum ToolReadStep step = tool_input_open(in, path);
    if (step == TOOL_READ_OK)
        step = tool_input_measure(in, k_limit);
    /* A mapped file that another program cuts short while it is checked
     * ends loupe as a read that ends early would (status 3). */
    const std::string shrunk = "loupe: " + cut_short_text(path) + "\n";
    if (step == TOOL_READ_OK && tool_map_file(in->file, in->size, shrunk.c_str(), 3, map) != 0)
        step = tool_input_read(in, UINT64_MAX);
    tool_input_close(in);
    return step;
}

} // namespace

std::string cut_short_text(const char *path)
{
    return "cannot read " + shown(path) + ": it ended early";
}

LoadedInput::~LoadedInput()
{
    tool_unmap(&map);
    free(data);
}

Input LoadedInput::input(const char *path)
{
    if (map.data != NULL)
        return Input{path, map.data + skip, map.size - skip, &map};
    return Input{path, data, (size_t)size};
}

std::string load_input(const char *path, LoadedInput *loaded)
{
    struct ToolInput in;
    enum ToolInputKind kind = TOOL_INPUT_SIZED;
    const bool from_stdin = strcmp(path, "-") == 0;
    const enum ToolReadStep step =
        from_stdin ? take_stdin(&in, &kind, &loaded->map, &loaded->skip) : take_file(path, &in, &loaded->map);
    loaded->data = in.data;
    loaded->size = loaded->map.data != NULL ? loaded->map.size - loaded->skip : in.size;
    const std::string file = shown(path);
    switch (step) {
    case TOOL_READ_OK:
        return std::string();
    case TOOL_READ_OPEN:
        return strf("cannot open %s: %s", file.c_str(), tool_strerror(in.errnum));
    case TOOL_READ_SIZE:
        if (kind == TOOL_INPUT_TERMINAL)
            return "standard input is a terminal; pipe a file into it or redirect one";
        if (from_stdin && !tool_was_open_at_start(0))
            return "standard input is closed; pipe a file into it or redirect one";
        return strf("cannot read %s: it %s", file.c_str(), tool_input_size_problem(in.errnum));
    case TOOL_READ_TOO_LARGE:
        loaded->too_large = true;
        loaded->from_pipe = from_stdin && kind != TOOL_INPUT_SIZED;
        return std::string();
    case TOOL_READ_NO_MEMORY:
        return strf("not enough memory to read %s (%llu bytes)", file.c_str(), (unsigned long long)in.size);
    case TOOL_READ_SHORT:
        break;
    }
    return strf("cannot read %s: %s", file.c_str(),
                in.errnum != 0 ? tool_strerror(in.errnum) : "it ended early");
}

} // namespace loupe
