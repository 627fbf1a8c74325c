// SPDX-License-Identifier: Apache-2.0
#include "loupe.h"

#include "tool_io.h"

#include <algorithm>
#include <utility>

#include <errno.h>
#include <string.h>

namespace loupe
{

namespace
{

/* A word the shell takes as it stands, else the word in single quotes; a
 * relative path that starts with '-' gets "./" so no tool reads it as an
 * option. */
std::string shell_word(const std::string &word)
{
    const std::string path = !word.empty() && word[0] == '-' ? "./" + word : word;
    const char *plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789@%_+=:,./-";
    if (!path.empty() && path.find_first_not_of(plain) == std::string::npos)
        return path;
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string joined(const std::string &dir, const std::string &name)
{
    return dir.empty() ? name : dir + tool_separator_after(dir.c_str()) + name;
}

bool is_dir(const std::string &path)
{
    return tool_is_dir(path.c_str()) != 0;
}

/* Whether path already names the same file as other (an input): writing it
 * would destroy what is being read. */
bool same_file(const std::string &path, const char *other)
{
    return other != NULL && tool_same_file(path.c_str(), other) == 1;
}

/* Two names that lead to one file (a link to another payload, a hard link)
 * would leave that file holding one payload where two are reported. */
int refuse_shared_files(const std::vector<std::string> &paths, ToolError *err)
{
    std::vector<std::pair<ToolFileId, size_t>> ids(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (tool_file_identity(paths[i].c_str(), &ids[i].first) != 0)
            return tool_fail(err, -1, errno, "cannot write %s: %s", printable(paths[i]).c_str(),
                             tool_strerror(errno));
        ids[i].second = i;
    }
    std::sort(ids.begin(), ids.end(),
              [](const std::pair<ToolFileId, size_t> &a, const std::pair<ToolFileId, size_t> &b) {
                  const int order = tool_compare_identity(&a.first, &b.first);
                  return order != 0 ? order < 0 : a.second < b.second;
              });
    for (size_t k = 1; k < ids.size(); ++k) {
        if (tool_compare_identity(&ids[k - 1].first, &ids[k].first) == 0)
            return tool_fail(err, -1, 0, "%s and %s are the same file; extract into another folder",
                             printable(paths[ids[k - 1].second]).c_str(),
                             printable(paths[ids[k].second]).c_str());
    }
    return 0;
}

/* Every file written, or none: see tool_write_all. Payloads that lie in a
 * mapped input are written in chunks given back as they go (map; payloads
 * outside it, a packed image's decoded bytes, are left alone). */
int write_files(const std::vector<std::string> &paths, const Report &report, ToolMap *map, ToolError *err)
{
    std::vector<ToolFileBytes> files(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        const bool payload = i < report.payloads.size();
        files[i].path = paths[i].c_str();
        files[i].data = payload ? report.payloads[i].data : NULL;
        files[i].size = payload ? report.payloads[i].size : 0;
        files[i].map = map;
    }
    size_t failed = 0;
    int errnum = 0;
    if (tool_write_all(files.data(), files.size(), &failed, &errnum) == TOOL_WRITE_OK)
        return 0;
    return tool_fail(err, -1, errnum, "cannot write %s: %s", printable(paths[failed]).c_str(),
                     tool_strerror(errnum));
}

/* The command line of the tool that rebuilds the file from the extracted
 * payloads into rebuilt; dictionary is the packed image's dictionary file.
 * Empty when a path holds bytes that a report cannot show as they are. */
std::string rebuild_command(const Report &report, const Extraction &done, const std::string &rebuilt_path,
                            const std::string &dictionary)
{
    std::vector<std::string> paths = done.files;
    paths.push_back(rebuilt_path);
    paths.push_back(dictionary);
    for (const std::string &path : paths) {
        if (!is_printable(path))
            return std::string();
    }
    const std::string rebuilt = shell_word(rebuilt_path);
    std::string command;
    if (report.format == FORMAT_PACKAGE) {
        command = "emberwrap --info " + shell_word(done.files[0]) + " --ember " + shell_word(done.files[1])
                  + " --output " + rebuilt
                  + strf("  # an emberwrap built with -DZX_PACKAGE_HEADER_KEY=0x%04X", report.key);
    } else if (report.format == FORMAT_BANKS) {
        command = "stitch";
        for (size_t k = 0; k < report.payloads.size(); ++k)
            command += strf(" 0x%08X ", report.payloads[k].base) + shell_word(done.files[k]);
        command += " " + rebuilt;
    } else {
        /* run_addr is not stored; squeezer takes any text for it. */
        command = "squeezer " + shell_word(done.files[0]) + " " + rebuilt
                  + strf(" 0 0x%08X ", report.load_addr) + shell_word(dictionary)
                  + strf(" 0x%08X", report.dict_addr);
    }
    return command;
}

/* Whether the rebuilt file may take path: not a folder, and not one of the
 * inputs or the payloads just written (a link could lead there). */
bool free_for_rebuilt(const std::string &path, const Input &in, const char *dict_path,
                      const std::vector<std::string> &payloads)
{
    if (is_dir(path) || same_file(path, in.path) || same_file(path, dict_path))
        return false;
    for (const std::string &payload : payloads) {
        if (same_file(path, payload.c_str()))
            return false;
    }
    return true;
}

/* DIR/rebuilt.bin, or DIR/rebuilt-N.bin when that name is taken: running
 * the command must not write over what was read or extracted. */
std::string rebuilt_name(const std::string &dir, const Input &in, const char *dict_path,
                         const std::vector<std::string> &payloads)
{
    std::string path = joined(dir, "rebuilt.bin");
    for (int n = 2; !free_for_rebuilt(path, in, dict_path, payloads); ++n)
        path = joined(dir, strf("rebuilt-%d.bin", n));
    return path;
}

} // namespace

int extract_payloads(const Report &report, const Input &in, const char *dir, bool forced, Extraction *done,
                     ToolError *err)
{
    done->dir = dir;
    done->forced = forced;
    if (tool_make_dirs(dir) != 0)
        return tool_fail(err, -1, errno, "cannot make the folder %s: %s", printable(dir).c_str(),
                         tool_strerror(errno));
    std::vector<std::string> paths;
    for (const Payload &payload : report.payloads)
        paths.push_back(joined(dir, payload.name));
    /* A packed image made without a dictionary is rebuilt with an empty one:
     * squeezer then records the same size (0) and address. */
    const bool empty_dict = report.format == FORMAT_PACKED && report.dict_size == 0;
    if (empty_dict)
        paths.push_back(joined(dir, "empty.dict"));

    for (const std::string &path : paths) {
        if (same_file(path, in.path) || same_file(path, report.dict_path))
            return tool_fail(err, -1, 0, "%s is an input of this run; extract into another folder",
                             printable(path).c_str());
    }
    if (refuse_shared_files(paths, err) != 0 || write_files(paths, report, in.map, err) != 0)
        return -1;
    for (size_t i = 0; i < paths.size(); ++i) {
        done->files.push_back(paths[i]);
        done->sizes.push_back(i < report.payloads.size() ? report.payloads[i].size : 0);
    }
    const std::string dictionary = empty_dict                 ? paths.back()
                                   : report.dict_path != NULL ? report.dict_path
                                                              : "";
    done->command =
        rebuild_command(report, *done, rebuilt_name(dir, in, report.dict_path, done->files), dictionary);
    return 0;
}

} // namespace loupe
