// Timing and text making shared by the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The median of `rounds` timings of `work` in seconds; `prepare` runs untimed before each.
inline double medianSeconds(int rounds, const std::function<void()>& work, const std::function<void()>& prepare = [] {})
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        prepare();
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// `piece` repeated and cut to exactly `size` bytes.
inline std::string repeatedTo(const std::string& piece, size_t size)
{
    std::string text;
    text.reserve(size + piece.size());
    while (text.size() < size)
        text += piece;
    text.resize(size);
    return text;
}

// Letters that repeat no stretch of themselves, as a real token's would not.
inline std::string tokenText(size_t size, unsigned seed)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string text(size, 'a');
    for (char& c : text) {
        seed = seed * 1103515245u + 12345u;
        c = kLetters[(seed >> 16) % 62];
    }
    return text;
}
