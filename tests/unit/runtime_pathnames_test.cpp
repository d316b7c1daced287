/*
 * Runs table-driven checks of the two path validators; each case pairs an input with its expected
 * verdict, and the input is printed beside any failed expectation. Accepted names here hold only
 * ASCII letters, digits, dots, dashes and underscores, and "." and ".." are refused even though
 * other dotted names pass.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/pathnames.h"

TEST(PathNames, OnlyPlainComponentsAreSafe)
{
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"zem-runtime_12.5.zip", true}, {"A1", true},          {".hidden", true},  {"..x", true},
        {"", false},                    {".", false},          {"..", false},      {"a/b", false},
        {"/abs", false},                {"a b", false},        {"a\\b", false},    {"caf\xc3\xa9", false},
        {"a%2Fb", false},               {"a\nb", false},       {"~user", false},   {"a:b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSafePathComponent(c.name), c.safe) << c.name;
}

TEST(PathNames, RelativePathsMustStayInsideTheirBase)
{
    // The case with an embedded NUL passes an explicit length of 3, since a bare literal would
    // stop at the NUL and test only "a".
    const struct {
        std::string path;
        bool safe;
    } cases[] = {
        {"zemc", true},         {"bin/zemc", true},    {"./bin/zemc", true}, {"lib/..so", true},
        {"", false},            {"/bin/sh", false},    {"..", false},        {"../zemc", false},
        {"bin/../../x", false}, {"bin/..", false},     {"bin//zemc", false}, {"bin/", false},
        {"//x", false},         {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSafeRelativePath(c.path), c.safe) << c.path;
}
