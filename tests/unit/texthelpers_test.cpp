/*
 * Pins down edge cases of the string helpers. Substring helpers clamp out-of-range start and count
 * instead of failing, and search and replace treat empty or null patterns as no match. Split keeps
 * empty pieces, and formatting grows past any first buffer size. Trimming and case folding touch
 * ASCII bytes only. Narrowing a wide string keeps its length but ends the C string at the first
 * character above 127.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/texthelpers.h"

TEST(TextHelpers, MidClampsStartAndCount)
{
    struct Case {
        int start;
        int count;
        const char* expected;
    };
    // A negative start acts as 0, so {-5, 2} gives "ab". A start at or past the length 6 gives "".
    // A count running past the end is cut, so {4, 10} gives "ef". A negative count gives "".
    const Case cases[] = {
        {2, 3, "cde"}, {-5, 2, "ab"}, {4, 10, "ef"}, {6, 1, ""}, {7, 1, ""}, {0, -1, ""}, {0, 6, "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
        EXPECT_EQ(mid("abcdef", c.start, c.count), c.expected);
    }
}

TEST(TextHelpers, LeftAndRightClampTheirCount)
{
    struct Case {
        int n;
        const char* left;
        const char* right;
    };
    // A negative n acts as 0, and an n beyond the length returns the whole string. right takes
    // from the end, so right("abc", 2) is "bc".
    const Case cases[] = {{0, "", ""}, {-1, "", ""}, {2, "ab", "bc"}, {3, "abc", "abc"}, {5, "abc", "abc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n);
        EXPECT_EQ(left("abc", c.n), c.left);
        EXPECT_EQ(right("abc", c.n), c.right);
    }
}

TEST(TextHelpers, IndexOfFindsTheFirstOccurrence)
{
    struct Case {
        const char* text;
        const char* what;
        int expected;
    };
    // An empty needle is found at 0. An empty text finds nothing and gives -1. "xxabab" gives 2,
    // the first of its two matches.
    const Case cases[] = {
        {"a,b", ",", 1}, {"a,b", ";", -1}, {"a,b,c", ",", 1}, {"abc", "", 0}, {"", "a", -1}, {"xxabab", "ab", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.what);
        EXPECT_EQ(indexOf(c.text, c.what), c.expected);
    }
}

TEST(TextHelpers, SplitKeepsEmptyPieces)
{
    struct Case {
        std::string text;
        const char* delimiter;
        std::vector<std::string> expected;
    };
    // Empty text gives no pieces at all rather than one empty piece. Each delimiter starts a new
    // piece, so "a,," gives three pieces and a trailing line feed gives a trailing "".
    const Case cases[] = {
        {"a,b", ",", {"a", "b"}},
        {"a", ",", {"a"}},
        {"", ",", {}},
        {"a,,", ",", {"a", "", ""}},
        {"a,,b", ",", {"a", "", "b"}},
        {",a", ",", {"", "a"}},
        {"one\ntwo\n", "\n", {"one", "two", ""}},
        {std::string("a,b\0,c", 6), ",", {"a", "b"}},  // only up to the first zero byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split(c.text, c.delimiter), c.expected);
    }
}

TEST(TextHelpers, ReplaceAllNeverSearchesInsertedText)
{
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
        int count;
    };
    // The return value is the number of matches replaced. A null replacement deletes each match,
    // so "aaa" becomes "" with count 3. A null or empty search text replaces nothing and returns
    // 0.
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa", 3},
        {"aaa", "a", nullptr, "", 3},
        {"aaa", nullptr, "b", "aaa", 0},
        {"aaa", "", "b", "aaa", 0},
        {"", "a", "b", "", 0},
        {"a\nb\n", "\n", "\r\n", "a\r\nb\r\n", 2},
        {"abcabc", "bc", "x", "axax", 2},
        {"abc", "z", "y", "abc", 0},
        // Matches never overlap and what replaced one is never searched again.
        {"\r\r\r", "\r\r", "\r", "\r\r", 1},
        {"aaaa", "aa", "a", "aa", 2},
        {"xabab", "ab", "a", "xaa", 2},
        {"a://b://", "://", "://u:p@", "a://u:p@b://u:p@", 2},
    };
    // In "\r\r\r" the first two bytes match and the scan resumes at the third, which cannot match
    // alone, giving "\r\r" with count 1. In the last case the replacement itself contains "://",
    // yet the count stays 2.
    for (const Case& c : cases) {
        // A null pointer is printed as "(null)" because streaming a null char pointer is
        // undefined.
        SCOPED_TRACE(testing::Message() << c.text << " " << (c.from ? c.from : "(null)") << " -> "
                                        << (c.to ? c.to : "(null)"));
        std::string text = c.text;
        EXPECT_EQ(replaceAll(text, c.from, c.to), c.count);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(TextHelpers, FormatStringNeverTruncates)
{
    // Around the first buffer size and far beyond what a fixed buffer would hold.
    for (const size_t length : {0UL, 1UL, 1022UL, 1023UL, 1024UL, 1025UL, 2000UL, 100000UL}) {
        SCOPED_TRACE(length);
        const std::string payload(length, 'x');
        // The target starts non-empty to show that formatString replaces its contents rather than
        // appending.
        std::string target = "old";
        formatString(target, "%s", payload.c_str());
        EXPECT_EQ(target, payload);

        std::string appended = "pre-";
        appendFormat(appended, "%s!", payload.c_str());
        EXPECT_EQ(appended, "pre-" + payload + "!");
    }
}

TEST(TextHelpers, FormattedOutputEndsAtAZeroByte)
{
    for (const size_t length : {3UL, 3000UL}) {
        SCOPED_TRACE(length);
        const std::string head(length, 'h');
        std::string target;
        // The %c writes a zero byte into the output, and the result ends there, so "tail" is
        // dropped. The 3000-byte head checks the same on the longer path.
        formatString(target, "%s%c%s", head.c_str(), '\0', "tail");
        EXPECT_EQ(target, head);
    }
}

TEST(TextHelpers, AppendFormatOfNothingLeavesTheTarget)
{
    // Empty output leaves appendFormat's target as it was, but formatString clears its target to
    // "".
    std::string target = "keep";
    appendFormat(target, "%s", "");
    EXPECT_EQ(target, "keep");
    formatString(target, "%s", "");
    EXPECT_EQ(target, "");
}

TEST(TextHelpers, AddTrailingSlash)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // A slash is added only when the last character is not already one, so "" becomes "/" and
    // repeated slashes are kept.
    const Case cases[] = {{"", "/"}, {"/", "/"}, {"/a/", "/a/"}, {"/a", "/a/"}, {"a//", "a//"}};
    for (const Case& c : cases) {
        std::string text = c.text;
        addTrailingSlash(text);
        EXPECT_EQ(text, c.expected) << "from " << c.text;
    }
}

TEST(TextHelpers, TrimRemovesClassicWhiteSpaceOnly)
{
    struct Case {
        const char* text;
        const char* trimmedLeft;
        const char* trimmedRight;
    };
    const Case cases[] = {
        {"  ", "", ""},
        {" \tx ", "x ", " \tx"},
        {" x \r\n", "x \r\n", " x"},
        {"\v\fx\v\f", "x\v\f", "\v\fx"},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // a byte above 127 is no white space
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        std::string l = c.text;
        std::string r = c.text;
        // Both functions change the string in place and return the result; both are checked
        // against the same expectation.
        EXPECT_EQ(trimLeft(l), c.trimmedLeft);
        EXPECT_EQ(trimRight(r), c.trimmedRight);
        EXPECT_EQ(l, c.trimmedLeft);
        EXPECT_EQ(r, c.trimmedRight);
    }
}

TEST(TextHelpers, CompareNoCaseFoldsAsciiLettersOnly)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // Only the sign is checked. These signs fit bytes compared as signed char: 0xC9 is -55, below
    // 'a' at 97. "[" and "{" differ by 32 like a letter pair but are not folded. 0xC9 and 0xE9
    // likewise stay distinct.
    const Case cases[] = {
        {"LAUNCH", "launch", 0}, {"a", "b", -1},       {"ab", "a", 1},          {"a", "ab", -1},
        {"", "", 0},             {"\xC9", "a", -1},     {"a", "\xC9", 1},         {"\xC9", "\xE9", -1},
        {"[", "{", -1},          {"-Password", "-password", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(std::string(c.a)) << " vs "
                                        << testing::PrintToString(std::string(c.b)));
        const int result = compareNoCase(c.a, c.b);
        // The result is reduced to -1, 0 or 1, since compareNoCase may return any magnitude.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

TEST(TextHelpers, StartsWithNoCase)
{
    // The match ignores case. A string equal to the prefix counts, and any leading byte such as a
    // space prevents a match.
    EXPECT_TRUE(startsWithNoCase("ZEM12://host", "zem12://"));
    EXPECT_TRUE(startsWithNoCase("zem12://", "zem12://"));
    EXPECT_FALSE(startsWithNoCase("zem12:/", "zem12://"));
    EXPECT_FALSE(startsWithNoCase(" zem12://", "zem12://"));
}

TEST(TextHelpers, ToLowerKeepsBytesAbove127)
{
    EXPECT_EQ(toLower("AbC-\xC9\xFF"), "abc-\xC9\xFF");
}

TEST(TextHelpers, AssignAndAppendMayReadTheirOwnTarget)
{
    std::string target = "abcdef";
    // The source points into the target's own buffer, yet the result is "cdef", so the source is
    // read before the target is overwritten. A null source assigns or appends nothing.
    assignCString(target, target.c_str() + 2);
    EXPECT_EQ(target, "cdef");

    assignCString(target, nullptr);
    EXPECT_EQ(target, "");

    target = "abc";
    appendCString(target, target.c_str());
    EXPECT_EQ(target, "abcabc");
    appendCString(target, nullptr);
    EXPECT_EQ(target, "abcabc");

    EXPECT_EQ(makeString(nullptr), "");
    EXPECT_EQ(makeString("x"), "x");
}

TEST(TextHelpers, NarrowStopsAtTheFirstCharacterAbove127)
{
    struct Case {
        std::wstring text;
        const char* visible;
    };
    // The size check shows one output byte per wide character. EXPECT_STREQ stops at a zero byte,
    // so the first character above 127, including a negative wchar_t, comes out as a zero byte.
    const Case cases[] = {
        {L"host:443", "host:443"},
        {L"ab\u00e9cd", "ab"},
        {std::wstring(L"x") + static_cast<wchar_t>(-61) + L"y", "x"},  // a byte read as a signed char
        {L"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.visible);
        const std::string narrowed = narrow(c.text);
        EXPECT_EQ(narrowed.size(), c.text.size());
        EXPECT_STREQ(narrowed.c_str(), c.visible);

        std::string assigned = "old";
        // assignNarrow replaces "old" with the same bytes that narrow returns.
        assignNarrow(assigned, c.text);
        EXPECT_EQ(assigned, narrowed);
    }
}
