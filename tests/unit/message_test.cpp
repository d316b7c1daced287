#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/message.h"

namespace {

// Each piece as "w:text" (the launcher's words) or "v:text" (a value).
std::vector<std::string> piecesOf(const Message& message)
{
    std::vector<std::string> pieces;
    for (const MessagePiece& piece : message.pieces)
        pieces.push_back((piece.isValue ? "v:" : "w:") + piece.text);
    return pieces;
}

}  // namespace

// Joining never merges a value into the words around it, nor two values into one.
TEST(Message, JoinedMessagesKeepEveryValueApart)
{
    const char* const name = "LauncherStartLaunch";
    Message joined = "Cache launch failure " + formatMessage("%s is not valid (%d).", "/c/x.xml", 2);
    joined += ownWords(name) + quotedValue("a") + quotedValue("b") + Message("\n");
    EXPECT_EQ(piecesOf(joined), (std::vector<std::string>{"w:Cache launch failure ", "v:/c/x.xml",
                                                          "w: is not valid (2).LauncherStartLaunch", "v:a", "v:b",
                                                          "w:\n"}));
    EXPECT_EQ(messageText(joined), "Cache launch failure /c/x.xml is not valid (2).LauncherStartLaunchab\n");
}

// An empty value adds no piece: an empty message is one with nothing to say.
TEST(Message, EmptyPiecesAreLeftOut)
{
    EXPECT_TRUE(messageIsEmpty(Message()));
    EXPECT_TRUE(messageIsEmpty(formatMessage("%s", "") + quotedValue("") + ownWords(nullptr)));
    EXPECT_EQ(piecesOf(formatMessage("[%s]", "")), (std::vector<std::string>{"w:[]"}));
}
