/*
 * Builds the search automaton in three passes. First each non-empty pattern is added as a path of
 * byte edges from root node 0. Then fallbacks are linked breadth first, which needs startMoves
 * already filled because nextSearchState ends its walk there. Last, the match chains are linked,
 * which needs every fallback in place.
 */
#include "core/patternsearch.h"

namespace {

int32_t childOf(const PatternSearch::Node& node, unsigned char byte)
{
    // Children are a short list scanned in order, and each byte has at most one edge.
    for (const auto& [edge, child] : node.children) {
        if (edge == byte)
            return child;
    }
    return -1;
}

void addPattern(PatternSearch& search, const std::string& pattern, int32_t index)
{
    int32_t node = 0;
    for (const char c : pattern) {
        const auto byte = static_cast<unsigned char>(c);
        int32_t child = childOf(search.nodes[node], byte);
        if (child < 0) {
            // Nodes are reached by index, not by reference, because emplace_back may move them.
            child = static_cast<int32_t>(search.nodes.size());
            search.nodes[node].children.emplace_back(byte, child);
            search.nodes.emplace_back();
            search.nodes.back().depth = search.nodes[node].depth + 1;
        }
        node = child;
    }
    // A repeated pattern keeps the index it was first given.
    if (search.nodes[node].pattern < 0)
        search.nodes[node].pattern = index;
}

// Breadth first, so every node's fallback is settled before its children need it.
void linkFallbacks(PatternSearch& search)
{
    std::vector<int32_t> queue;
    // The root's children keep fallback 0, so the walk starts from them.
    for (const auto& [byte, child] : search.nodes[0].children)
        queue.push_back(child);
    for (size_t next = 0; next < queue.size(); ++next) {
        const int32_t parent = queue[next];
        for (const auto& [byte, child] : search.nodes[parent].children) {
            // With patterns "ab" and "b", the fallback of node "ab" is the state reached by
            // reading 'b' from the root (the fallback of "a"), which is node "b".
            search.nodes[child].fallback = nextSearchState(search, search.nodes[parent].fallback, byte);
            queue.push_back(child);
        }
    }
}

// In breadth-first order, so a node's fallback has its links already. The root is never on a
// chain: no empty pattern ends there.
void linkMatchChains(PatternSearch& search, const std::vector<bool>& longestOnly)
{
    std::vector<int32_t> queue{0};
    for (size_t next = 0; next < queue.size(); ++next) {
        PatternSearch::Node& node = search.nodes[queue[next]];
        const PatternSearch::Node& fallback = search.nodes[node.fallback];
        const bool flagged = node.pattern >= 0 && static_cast<size_t>(node.pattern) < longestOnly.size() &&
                             longestOnly[node.pattern];
        // A node where a flagged pattern ends is its own longestOnly entry, and otherwise it takes
        // its fallback's entry, which breadth-first order has already set. everyMatch is set the
        // same way for unflagged patterns.
        node.longestOnly = queue[next] == 0 ? -1 : node.pattern >= 0 && flagged ? queue[next] : fallback.longestOnly;
        node.everyMatch = queue[next] == 0 ? -1 : node.pattern >= 0 && !flagged ? queue[next] : fallback.everyMatch;
        for (const auto& [byte, child] : node.children)
            queue.push_back(child);
    }
}

}  // namespace

PatternSearch buildPatternSearch(const std::vector<std::string>& patterns, const std::vector<bool>& longestOnly)
{
    PatternSearch search;
    search.nodes.emplace_back();
    for (size_t i = 0; i < patterns.size(); ++i) {
        // `lengths` has one entry for every input index, empty patterns included, so a pattern's
        // index still finds its length.
        search.lengths.push_back(patterns[i].size());
        if (patterns[i].empty())
            continue;
        addPattern(search, patterns[i], static_cast<int32_t>(i));
        search.longest = std::max(search.longest, patterns[i].size());
    }
    search.startMoves.fill(0);
    for (const auto& [byte, child] : search.nodes[0].children)
        search.startMoves[byte] = child;
    linkFallbacks(search);
    linkMatchChains(search, longestOnly);
    return search;
}
