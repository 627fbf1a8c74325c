/*
 * Makes a scratch folder on first use, builds paths inside it, and writes and reads whole files,
 * aborting where a file cannot be opened or fully written.
 */
#pragma once

// Files for the fuzz targets that drive a whole program run: one temporary
// folder per process, under the system's temporary folder.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

inline const std::string &fuzzFolder()
{
    static const std::string folder = [] {
        const char *pszTmp = std::getenv("TMPDIR");
        // mkdtemp overwrites the six X in place, so the pattern must be a writable string.
        std::string pattern = std::string(pszTmp != nullptr ? pszTmp : "/tmp") + "/fuzz.XXXXXX";
        if (mkdtemp(&pattern[0]) == nullptr)
            std::abort();
        return pattern;
    }();
    return folder;
}

inline std::string fuzzPath(const std::string &name)
{
    return fuzzFolder() + "/" + name;
}

inline void putFile(const std::string &path, const unsigned char *data, size_t size)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    // fclose is checked too, since buffered bytes may fail only when flushed.
    if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
        std::abort();
}

inline std::vector<unsigned char> fileBytes(const std::string &path)
{
    std::vector<unsigned char> bytes;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        std::abort();
    // An int, so that a 0xFF byte differs from EOF.
    int c;
    while ((c = std::fgetc(file)) != EOF)
        bytes.push_back(static_cast<unsigned char>(c));
    std::fclose(file);
    return bytes;
}
