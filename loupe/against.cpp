// SPDX-License-Identifier: Apache-2.0
#include "loupe.h"

#include "tool_io.h"

#include <errno.h>
#include <string.h>

#include <vector>

/* --against PAYLOAD=FILE: a payload compared byte for byte with the file it
 * was made from. A packed image carries no checksum of its block, so only
 * this says that the image it decodes to is the one that went in. FILE is
 * streamed, not read whole: it may be as large as any payload. */

namespace loupe
{

namespace
{

/* How much of FILE is read at a time. */
const size_t k_chunk = 64 * 1024;

// Gives back what tool_fail returns for -1, with the wording picked by the step that failed. It
// reads file.errnum, so it has to run before the input is closed, as check_against does.
int input_failed(ToolError *err, enum ToolReadStep step, const ToolInput &file, const char *path)
{
    const std::string name = shown(path);
    if (step == TOOL_READ_OPEN)
        return tool_fail(err, -1, file.errnum, "cannot open %s: %s", name.c_str(),
                         tool_strerror(file.errnum));
    if (step == TOOL_READ_SIZE)
        return tool_fail(err, -1, file.errnum, "cannot read %s: it %s", name.c_str(),
                         tool_input_size_problem(file.errnum));
    // An errnum of 0 here is what compare leaves when the data stopped without a stream error, so
    // there is no system message to quote.
    return tool_fail(err, -1, file.errnum, "cannot read %s: %s", name.c_str(),
                     file.errnum != 0 ? tool_strerror(file.errnum) : "it ended early");
}

/* Compares the payload with the open, measured file into *result. Returns
 * 0, or -1 when the file cannot be read to its end. */
int compare(const Payload &payload, ToolInput *file, std::vector<uint8_t> &buffer, AgainstResult *result)
{
    // Only the length both sides share is read. If either side is empty the loop does not run, and
    // the sizes alone decide the result.
    const uint64_t common = file->size < payload.size ? file->size : payload.size;
    uint64_t differing = 0;
    int64_t first = -1;
    for (uint64_t done = 0; done < common;) {
        // With 150000 bytes in common and a 65536-byte buffer, the reads are 65536, 65536 and
        // 18928 bytes. The buffer must not be empty: want would be 0 and the loop would never
        // advance.
        const size_t want = common - done < buffer.size() ? (size_t)(common - done) : buffer.size();
        const size_t got = fread(buffer.data(), 1, want, file->file);
        // The file was measured before, so a short count is a failure even at end of file: the
        // file no longer holds the bytes its size promised.
        if (got != want) {
            // errno means something only after a stream error; 0 marks an early end, which
            // input_failed words differently.
            file->errnum = ferror(file->file) ? errno : 0;
            return -1;
        }
        const uint8_t *mine = payload.data + done;
        for (size_t i = 0; i < got; ++i) {
            if (mine[i] == buffer[i])
                continue;
            // Keeps the lowest differing offset while the count goes on to the end.
            first = first < 0 ? (int64_t)(done + i) : first;
            ++differing;
        }
        done += got;
    }
    const uint64_t longer = file->size > payload.size ? file->size : payload.size;
    // Each byte past the shorter side counts as differing. A 100-byte file against a 96-byte
    // payload that matches its start gives a first difference of 96 and 4 differing bytes; an
    // earlier mismatch keeps its own offset.
    if (longer > common) {
        first = first < 0 ? (int64_t)common : first;
        differing += longer - common;
    }
    result->same = differing == 0;
    result->first_difference = first;
    result->differing_bytes = differing;
    return 0;
}

// Turns one comparison into at most one fault, then appends the result whether or not there was a
// fault, so the report keeps the order of the options.
void record(const Input &in, const Against &against, const Payload *payload, AgainstResult &result,
            Report &report)
{
    const char *id = against.payload.c_str();
    const std::string path = shown(against.path);
    // Tested before the plain missing case, which would otherwise claim that a packed file has no
    // image.
    if (payload == NULL && against.payload == "image" && report.format == FORMAT_PACKED) {
        /* A packed image holds its image, but gives it only decoded. */
        add_fault(report, "against", id,
                  "the image could not be decoded to compare with %s (its block has faults, or it needs its "
                  "--dict)",
                  path.c_str());
    } else if (payload == NULL) {
        add_fault(report, "against", id, "the file has no payload %s to compare with %s", id, path.c_str());
    } else if (!result.same) {
        // The difference is relative to the payload and the fault wants a file position: a payload
        // at 512 differing at 16 gives 528. When FILE is merely longer, the first difference
        // equals the payload's size and no payload byte exists to point at, so -1 is passed, as it
        // is for a negative start.
        const int64_t start = payload_offset(in, *payload);
        const bool inside = start >= 0 && (uint64_t)result.first_difference < payload->size;
        add_fault_at(report, "against", id, inside ? start + result.first_difference : -1,
                     "%s and %s differ from offset %lld on: %llu differing byte(s) (%s %zu bytes, %s %llu "
                     "bytes)",
                     id, path.c_str(), (long long)result.first_difference,
                     (unsigned long long)result.differing_bytes, id, payload->size, path.c_str(),
                     (unsigned long long)result.size);
    }
    report.against.push_back(result);
}

} // namespace

// The path is kept as a pointer into text, so text must outlive *against. On false, *against may
// already be partly filled and should not be used.
bool parse_against(const char *text, Against *against, std::string *why)
{
    // The first equals sign splits the text, so image=a=b.bin names the file a=b.bin.
    const char *equals = strchr(text, '=');
    if (equals == NULL) {
        *why = strf("--against takes PAYLOAD=FILE, not \"%s\"", text);
        return false;
    }
    against->payload.assign(text, (size_t)(equals - text));
    against->path = equals + 1;
    // The name "file" is turned away here before the known names are consulted.
    if (against->payload == "file" || !payload_name_known(against->payload)) {
        *why =
            strf("--against: \"%s\" is no payload (version, ember, bankN, image)", against->payload.c_str());
        return false;
    }
    if (*against->path == '\0') {
        *why = strf("--against %s= needs a FILE", against->payload.c_str());
        return false;
    }
    return true;
}

// A mismatch or a missing payload becomes a fault in the report and still returns 0. Only a FILE
// that cannot be read returns -1, which ends the list there; results recorded for earlier entries
// stay in the report.
int check_against(const Input &in, const std::vector<Against> &list, Report &report, ToolError *err)
{
    // One buffer serves the whole list, and an empty list allocates none.
    std::vector<uint8_t> buffer(list.empty() ? 0 : k_chunk);
    for (const Against &against : list) {
        ToolInput file;
        enum ToolReadStep step = tool_input_open(&file, against.path);
        if (step == TOOL_READ_OK)
            step = tool_input_measure(&file, UINT64_MAX);
        const Payload *payload = find_payload(report, against.payload);
        // Starts as not the same, with no first difference; this stands when the payload is
        // missing, since compare is then skipped.
        AgainstResult result{against.payload, against.path, file.size, 0, payload != NULL, false, -1, 0};
        if (step == TOOL_READ_OK && payload != NULL) {
            result.payload_size = payload->size;
            // Folded into step so that open, measure and read failures share the one exit below.
            if (compare(*payload, &file, buffer, &result) != 0)
                step = TOOL_READ_SHORT;
        }
        // Comes before record, so an unreadable FILE is an error even when the payload is missing
        // too.
        if (step != TOOL_READ_OK) {
            input_failed(err, step, file, against.path);
            tool_input_close(&file);
            return -1;
        }
        tool_input_close(&file);
        record(in, against, payload, result, report);
    }
    return 0;
}

void text_against(std::string &out, const Report &report)
{
    if (report.against.empty())
        return;
    out += "against\n";
    for (const AgainstResult &result : report.against) {
        out += "  " + shown(result.payload) + " = " + shown(result.file);
        // Tested first, because a missing payload also has same set to false and would otherwise
        // be printed as differing from offset -1.
        if (!result.present)
            out += " FAULT: the file has no payload " + shown(result.payload) + "\n";
        else if (result.same)
            out += strf(" same (%llu bytes)\n", (unsigned long long)result.size);
        else
            out += strf(" FAULT: they differ from offset %lld on, %llu differing byte(s)\n",
                        (long long)result.first_difference, (unsigned long long)result.differing_bytes);
    }
}

std::string json_against(const Report &report)
{
    /* A payload the file lacks has no sizes to compare: its fault says it. */
    std::string out = "[";
    // Tracks whether an entry has been written, not the position in the list: skipped entries must
    // not leave a stray comma.
    bool first = true;
    for (const AgainstResult &result : report.against) {
        if (!result.present)
            continue;
        out += first ? "" : ", ";
        first = false;
        out += "{\"payload\": " + json_string(result.payload) + ", \"file\": " + json_string(result.file);
        out += strf(", \"size\": %llu, \"payload_size\": %llu, \"same\": %s", (unsigned long long)result.size,
                    (unsigned long long)result.payload_size, result.same ? "true" : "false");
        out += ", \"first_difference\": "
               + (result.first_difference >= 0 ? strf("%lld", (long long)result.first_difference)
                                               : std::string("null"));
        out += strf(", \"differing_bytes\": %llu}", (unsigned long long)result.differing_bytes);
    }
    return out + "]";
}

} // namespace loupe
