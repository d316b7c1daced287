#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/patternsearch.h"

namespace {

// Every (end position, pattern) found in `text`, in the order the search reports them.
std::vector<std::pair<size_t, int32_t>> matchesIn(const PatternSearch& search, const std::string& text)
{
    std::vector<std::pair<size_t, int32_t>> found;
    int32_t state = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        state = nextSearchState(search, state, static_cast<unsigned char>(text[i]));
        forEachMatch(search, state, [&](int32_t pattern) { found.emplace_back(i + 1, pattern); });
    }
    return found;
}

// The same by brute force: every pattern at every end, longest first.
std::vector<std::pair<size_t, int32_t>> bruteForce(const std::vector<std::string>& patterns, const std::string& text)
{
    std::vector<std::pair<size_t, int32_t>> found;
    for (size_t end = 1; end <= text.size(); ++end) {
        std::vector<std::pair<size_t, int32_t>> here;
        for (size_t p = 0; p < patterns.size(); ++p) {
            const std::string& pattern = patterns[p];
            bool first = true;
            for (size_t q = 0; q < p; ++q)
                first = first && patterns[q] != pattern;
            const bool endsHere = !pattern.empty() && pattern.size() <= end &&
                                  text.compare(end - pattern.size(), pattern.size(), pattern) == 0;
            if (first && endsHere)
                here.emplace_back(pattern.size(), static_cast<int32_t>(p));
        }
        std::sort(here.rbegin(), here.rend());
        for (const auto& [length, p] : here)
            found.emplace_back(end, p);
    }
    return found;
}

}  // namespace

TEST(PatternSearch, FindsEveryPatternLikeBruteForce)
{
    struct Case {
        std::vector<std::string> patterns;
        std::string text;
    } cases[] = {
        {{"he", "she", "his", "hers"}, "ushers and his shed"},
        {{"a", "aa", "aaa"}, "aaaa"},
        {{"abcabd", "bcab", "cab"}, "abcabcabd"},
        {{"://", "%3a%2f%2f", "protocol="}, "x://y%3a%2f%2fz protocol=protocol"},
        {{"dup", "", "dup", "\xff\x00"}, std::string("dup\xff\x00", 5)},
        {{}, "anything"},
        {{"x"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PatternSearch search = buildPatternSearch(c.patterns);
        EXPECT_EQ(matchesIn(search, c.text), bruteForce(c.patterns, c.text));
    }
}

TEST(PatternSearch, ReportsOnlyTheLongestOfTheFlaggedPatternsEndingHere)
{
    // Flagged: "a", "aa", "aaa", "ba"; reported at every match: "x", "aax".
    const std::vector<std::string> patterns{"a", "aa", "aaa", "x", "aax", "ba"};
    const PatternSearch search = buildPatternSearch(patterns, {true, true, true, false, false, true});
    const std::vector<std::pair<size_t, int32_t>> expected{{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {5, 3},
                                                           {7, 5}, {8, 1}};
    EXPECT_EQ(matchesIn(search, "aaaaxbaa"), expected);
}
