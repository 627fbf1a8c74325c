// SPDX-License-Identifier: Apache-2.0
// The path helpers of tool_io on any text, each against what its comment
// promises: tool_split_path gives a folder that is a prefix of the path and a
// last component with no separator, and joining the two names the same path;
// tool_join_path puts exactly one separator between a folder and a name (none
// after a separator), so that splitting the result gives the name back in
// its folder; tool_temp_leaf makes a name with no separator, of at most 255
// bytes, that keeps the longest prefix of the leaf cut where a character
// starts; tool_make_dirs, run inside a fresh folder, makes exactly the
// folders of the path and no file, succeeds exactly when no file stands in
// the way, and fails with ENOTDIR where one does.
#include "fuzz_folders.h"
#include "tool_io.h"
#include "tool_io_os.h"

#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace
{

// The fuzzer's own folder for tool_make_dirs, made once; emptied after every
// input.
std::string g_root;

void empty_root()
{
    DIR *dir = opendir(g_root.c_str());
    if (dir == NULL)
        abort();
    std::vector<std::string> names;
    for (struct dirent *entry = readdir(dir); entry != NULL; entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string &name : names) {
        if (!fuzz_folders::remove_tree(g_root + "/" + name))
            abort();
    }
}

bool is_sep(char c)
{
    return c == '/';
}

// Runs of separators as one.
std::string collapsed(const std::string &path)
{
    std::string out;
    for (char c : path) {
        if (!(is_sep(c) && !out.empty() && is_sep(out.back())))
            out += c;
    }
    return out;
}

// A folder's name as the folder it names: runs of separators as one, and no
// separator at the end but the root's.
std::string folder_named(const std::string &dir)
{
    std::string out = collapsed(dir);
    while (out.size() > 1 && is_sep(out.back()))
        out.pop_back();
    return out;
}

void check_split(const std::string &path)
{
    char dir[TOOL_PATH_MAX];
    const char *leaf = tool_split_path(path.c_str(), dir);
    const std::string d(dir), l(leaf);
    // The leaf is the path's end, with no separator in it.
    if (leaf < path.c_str() || leaf > path.c_str() + path.size() || l.find('/') != std::string::npos)
        abort();
    if (path.find('/') == std::string::npos) {
        if (d != "." || l != path)
            abort();
        return;
    }
    // The folder is a prefix; only separators stand between it and the leaf.
    if (path.compare(0, d.size(), d) != 0 || d.empty())
        abort();
    const std::string between = path.substr(d.size(), path.size() - d.size() - l.size());
    for (char c : between) {
        if (!is_sep(c))
            abort();
    }
    char back[TOOL_PATH_MAX];
    if (tool_join_path(back, dir, leaf) != 0 || collapsed(back) != collapsed(path))
        abort();
}

void check_join(const std::string &dir, const std::string &name)
{
    if (dir.empty())
        return; // no folder to stay in
    char out[TOOL_PATH_MAX];
    const int result = tool_join_path(out, dir.c_str(), name.c_str());
    const std::string sep = is_sep(dir.back()) ? "" : "/";
    const std::string expected = dir + sep + name;
    if (expected.size() >= TOOL_PATH_MAX) {
        if (result != -1 || errno != ENAMETOOLONG)
            abort();
        return;
    }
    if (result != 0 || expected != out)
        abort();
    // A name with no separator comes back as the leaf, in the same folder.
    if (name.empty() || name.find('/') != std::string::npos)
        return;
    char folder[TOOL_PATH_MAX];
    const char *leaf = tool_split_path(out, folder);
    if (name != leaf || folder_named(folder) != folder_named(dir))
        abort();
}

void check_temp_leaf(const std::string &leaf, unsigned attempt)
{
    char out[256];
    tool_temp_leaf(out, leaf.c_str(), attempt);
    const std::string name(out);
    char suffix[48];
    snprintf(suffix, sizeof suffix, ".%ld-%u.tmp", (long)getpid(), attempt);
    const std::string tail(suffix);
    if (name.size() > 255 || name.size() < 1 + tail.size() || name[0] != '.'
        || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        abort();
    const std::string kept = name.substr(1, name.size() - 1 - tail.size());
    if (leaf.compare(0, kept.size(), kept) != 0)
        abort();
    if (kept.size() < leaf.size()) {
        // Cut where a character starts, and no shorter than it must be.
        if (((unsigned char)leaf[kept.size()] & 0xC0) == 0x80 && kept.size() > 0)
            abort();
        size_t longest = 255 - 1 - tail.size();
        while (longest > 0 && ((unsigned char)leaf[longest] & 0xC0) == 0x80)
            --longest;
        if (kept.size() != longest)
            abort();
    }
    if (leaf.find('/') == std::string::npos && name.find('/') != std::string::npos)
        abort();
}

// tool_make_dirs on root/rel, with a file "f" standing in root. rel is
// relative, without "..", and short, so that it stays inside root.
void check_make_dirs(const std::string &rel)
{
    if (rel.empty() || is_sep(rel[0]) || rel.size() > 400)
        return;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rel.size()) {
        const size_t end = rel.find('/', start) == std::string::npos ? rel.size() : rel.find('/', start);
        const std::string part = rel.substr(start, end - start);
        if (part == "..")
            return;
        if (part.size() > 60)
            return;
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    FILE *file = fopen((g_root + "/f").c_str(), "w");
    if (file == NULL)
        abort();
    fclose(file);
    // What should stand afterwards: the file, and each folder of the path
    // up to the first component that is the file.
    std::set<std::string> expected = {"f"};
    bool blocked = false;
    std::string made;
    for (const std::string &part : parts) {
        made += part;
        if (made == "f") {
            blocked = true;
            break;
        }
        expected.insert(made + "/");
        made += "/";
    }
    errno = 0;
    const int result = tool_make_dirs((g_root + "/" + rel).c_str());
    const int err = errno;
    if (blocked ? result != -1 || err != ENOTDIR : result != 0)
        abort();
    if (result == 0 && !tool_is_dir((g_root + "/" + rel).c_str()))
        abort();
    std::set<std::string> found;
    fuzz_folders::list_tree(g_root, "", &found, false);
    if (found != expected)
        abort();
    empty_root();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_root = fuzz_folders::make_folder("fuzz_tool_io_paths");
    atexit([] {
        empty_root();
        rmdir(g_root.c_str());
    });
    return 0;
}

// The input is up to three texts separated by zero bytes: a path, a name
// and a leaf; the first byte also numbers the temporary name's attempt.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 6000)
        return -1;
    const unsigned attempt = data[0];
    std::vector<std::string> texts(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0)
            texts.emplace_back();
        else
            texts.back() += (char)data[i];
    }
    texts.resize(3);
    if (texts[0].size() < TOOL_PATH_MAX)
        check_split(texts[0]);
    check_join(texts[0], texts[1]);
    check_temp_leaf(texts[2], attempt);
    check_make_dirs(texts[0]);
    return 0;
}
