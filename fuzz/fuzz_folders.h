// SPDX-License-Identifier: Apache-2.0
#pragma once

// The folders of the fuzz targets that run a program on real files: one of
// their own below TMPDIR, what lies in it, and its removal.

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

namespace fuzz_folders
{

inline int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

// Removes path and all below it, links not followed; false when it cannot.
inline bool remove_tree(const std::string &path)
{
    return nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

// A new folder TMPDIR/<name>-XXXXXX (TMPDIR unset: /tmp); aborts when none
// can be made.
inline std::string make_folder(const char *name)
{
    const char *tmp = getenv("TMPDIR");
    const std::string pattern = std::string(tmp != NULL && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == NULL)
        abort();
    return buffer.data();
}

// Every entry below root/rel, as paths relative to root, folders marked with
// a trailing '/'. With files_only, anything but a folder or a regular file
// (a link, a FIFO, a device) aborts.
inline void list_tree(const std::string &root, const std::string &rel, std::set<std::string> *out,
                      bool files_only)
{
    DIR *dir = opendir((root + "/" + rel).c_str());
    if (dir == NULL)
        abort();
    for (struct dirent *entry = readdir(dir); entry != NULL; entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        const std::string path = rel + entry->d_name;
        struct stat st;
        if (lstat((root + "/" + path).c_str(), &st) != 0)
            abort();
        if (S_ISDIR(st.st_mode)) {
            out->insert(path + "/");
            list_tree(root, path + "/", out, files_only);
        } else if (S_ISREG(st.st_mode) || !files_only) {
            out->insert(path);
        } else {
            abort();
        }
    }
    closedir(dir);
}

} // namespace fuzz_folders
