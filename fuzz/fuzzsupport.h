// What every fuzz target shares: a log that formats every line but keeps none, the input cut
// into pieces, counts of a text's parts, and private scratch files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/log.h"

// Every level on, so the log lines that quote hostile input are formatted; none is kept.
inline void useQuietFullLog()
{
    launcherLog().path = "/dev/null";
    launcherLog().level = 10;
    launcherLog().prefix.clear();
}

inline std::string inputText(const uint8_t* data, size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// How often `part` stands in `text`, overlaps counted: what a mask must leave no more of.
inline size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The input cut at every NUL byte (a command line's arguments, or fields of a property check).
inline std::vector<std::string> splitAtNul(const std::string& text)
{
    std::vector<std::string> pieces(1);
    for (const char c : text) {
        if (c == '\0')
            pieces.emplace_back();
        else
            pieces.back().push_back(c);
    }
    return pieces;
}

// A private folder in memory for the targets that must go through files, removed at exit (its
// name is never destroyed, so that the exit handler can still read it).
inline const std::string& scratchFolder()
{
    static const std::string* const folder = [] {
        std::string pattern = "/dev/shm/zemfuzz-XXXXXX";
        if (access("/dev/shm", W_OK) != 0)
            pattern = "/tmp/zemfuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            abort();
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return new std::string(pattern);
    }();
    return *folder;
}

inline void writeWholeFile(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr || (size > 0 && fwrite(data, 1, size, file) != size))
        abort();
    fclose(file);
}

inline std::string writeScratchFile(const char* name, const uint8_t* data, size_t size)
{
    const std::string path = scratchFolder() + "/" + name;
    writeWholeFile(path, data, size);
    return path;
}
