// The process environment as sorted "NAME=value" entries, to show that a step left it alone.
#pragma once

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

inline std::vector<std::string> environmentSnapshot()
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    std::sort(entries.begin(), entries.end());
    return entries;
}
