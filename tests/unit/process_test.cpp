#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/process.h"

TEST(Process, SplitArgvCutsAtWhiteSpaceOutsideQuotes)
{
    using Entries = std::vector<std::string>;
    struct Case {
        const char* line;
        Entries expected;
    };
    const Case cases[] = {
        {"a b c", {"/p", "a", "b", "c"}},
        {"a  b", {"/p", "a", " b"}},
        {"a \"b c\"", {"/p", "a", "\"b c\""}},
        {"", {"/p", ""}},
        {"a b ", {"/p", "a", "b"}},
        {"a  ", {"/p", "a", " "}},
        {" a", {"/p", " a"}},
        {"a\tb\nc", {"/p", "a", "b", "c"}},
        {"\"x  y\" z", {"/p", "\"x  y\"", "z"}},
        {"-k \"unterminated x", {"/p", "-k", "\"unterminated x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
        EXPECT_EQ(splitArgv("/p", c.line), c.expected);
    }
}

TEST(Process, RunProgramPassesArgumentsLiterally)
{
    for (const char* argument : {"a;b", "a; echo injected", "$HOME", "`id`", "x|y", "*", "a\"b'c", ""}) {
        SCOPED_TRACE(argument);
        std::string output;
        EXPECT_EQ(runProgram({"printf", "%s|", argument}, &output), 0);
        EXPECT_EQ(output, std::string(argument) + "|");
    }
}

TEST(Process, RunProgramReturnsTheStatusAndTheJoinedOutput)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* output;
    };
    const Case cases[] = {
        {{"true"}, 0, ""},
        {{"sh", "-c", "exit 7"}, 7, ""},
        {{"sh", "-c", "echo out; echo err >&2; exit 3"}, 3, "out\nerr\n"},
        {{"sh", "-c", "kill -TERM $$"}, 128 + 15, ""},
        {{"/nonexistent/zem-no-such-program"}, 127, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        std::string output;
        EXPECT_EQ(runProgram(c.arguments, &output), c.status);
        EXPECT_EQ(output, c.output);
    }
    EXPECT_EQ(runProgram({}, nullptr), -1);
}

TEST(Process, RunProgramDrainsOutputLargerThanAPipe)
{
    std::string output;
    EXPECT_EQ(runProgram({"head", "-c", "1000000", "/dev/zero"}, &output), 0);
    EXPECT_EQ(output.size(), 1000000U);
    EXPECT_EQ(runProgram({"head", "-c", "1000000", "/dev/zero"}, nullptr), 0);
}

TEST(Process, PortSuffix)
{
    struct Case {
        int port;
        const char* expected;
    };
    const Case cases[] = {{443, ":443"}, {1, ":1"}, {65535, ":65535"}, {0, ""}, {-1, ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(portSuffix(c.port), c.expected) << c.port;
    }
}
