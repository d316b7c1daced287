// Many patterns found in one left-to-right pass over a text (an Aho-Corasick automaton over
// bytes): the time is linear in the text, however many patterns there are and whatever the text
// holds, plus the matches reported.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct PatternSearch {
    struct Node {
        std::vector<std::pair<unsigned char, int32_t>> children;
        int32_t fallback = 0;  // the node of the longest proper suffix that is also a prefix
        int32_t pattern = -1;  // the pattern that ends at this node
        // On the fallback chain from this node on: the first node where a longest-only pattern
        // ends, and the first where a pattern reported at every match ends.
        int32_t longestOnly = -1;
        int32_t everyMatch = -1;
        size_t depth = 0;  // how many bytes of a pattern have been read when it is reached
    };
    std::vector<Node> nodes;
    // The start node's moves, for every byte, so the common case costs one look-up.
    std::array<int32_t, 256> startMoves{};
    std::vector<size_t> lengths;  // of each pattern, by its index
    size_t longest = 0;
};

// The automaton of `patterns` (empty ones are left out; a repeated one counts once, by its first
// index). A pattern flagged in `longestOnly` (by index; none when it is empty) is reported only
// where it is the longest of the flagged patterns ending at a position, so nested patterns cost
// nothing more than one.
PatternSearch buildPatternSearch(const std::vector<std::string>& patterns, const std::vector<bool>& longestOnly = {});

// The state after reading `byte` in `state`; 0 is the state before the first byte. Inline, as
// it is called for every byte searched.
inline int32_t nextSearchState(const PatternSearch& search, int32_t state, unsigned char byte)
{
    while (state != 0) {
        for (const auto& [edge, child] : search.nodes[state].children) {
            if (edge == byte)
                return child;
        }
        state = search.nodes[state].fallback;
    }
    return search.startMoves[byte];
}

// Calls `onMatch(patternIndex)` for the longest flagged pattern that ends where `state` was
// reached, then for every unflagged one, longest first.
template <typename OnMatch>
void forEachMatch(const PatternSearch& search, int32_t state, OnMatch onMatch)
{
    // One call of `onMatch` in the loop, so it is inlined.
    const int32_t longest = search.nodes[state].longestOnly;
    const int32_t every = search.nodes[state].everyMatch;
    for (int32_t node = longest >= 0 ? longest : every; node >= 0;
         node = node == longest ? every : search.nodes[search.nodes[node].fallback].everyMatch)
        onMatch(search.nodes[node].pattern);
}
