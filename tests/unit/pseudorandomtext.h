// Long texts that repeat no short stretch, the same in every run: secrets whose forms a search
// must find by more than a few characters.
#pragma once

#include <cstring>
#include <string>

inline std::string pseudoRandomText(std::string text, size_t length, const char* alphabet, unsigned seed)
{
    const size_t letters = strlen(alphabet);
    for (; text.size() < length; seed = seed * 1103515245u + 12345u)
        text += alphabet[(seed >> 16) % letters];
    return text;
}
