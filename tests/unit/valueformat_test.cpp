#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "core/message.h"

namespace {

// A message as it reads, each value between "<" and ">".
std::string piecesOf(const Message& message)
{
    std::string shown;
    for (const MessagePiece& piece : message.pieces)
        shown += piece.isValue ? "<" + piece.text + ">" : piece.text;
    return shown;
}

}  // namespace

// Each value is read by its own length and kind, so those after it still come out right; every
// conversion but a text one is written as printf writes it, widths and precisions included.
TEST(ValueFormat, TextValuesComeApartAndEverythingElseIsWrittenAsPrintfWritesIt)
{
    EXPECT_EQ(piecesOf(formatMessage("Error code %d (%ld)\nServer reply: %s\n", -9, 500L, "a\nb")),
              "Error code -9 (500)\nServer reply: <a\nb>\n");
    EXPECT_EQ(piecesOf(formatMessage("%zu%% of %-8s|%*d|%.*s|%c|%llx|%hhu", size_t{50}, "x", 4, 7, 2, "abc", 'q',
                                     255ULL, 3)),
              "50% of <x       >|   7|<ab>|q|ff|3");
    EXPECT_EQ(piecesOf(formatMessage("[%08d::%%timestamp%%] %10.10ld (0x%8.8lx) %g|%.*s|%s", 1234, 42L, 255UL, 1.5,
                                     -1, "whole", "")),
              "[00001234::%timestamp%] 0000000042 (0x000000ff) 1.5|<whole>|");
    EXPECT_EQ(piecesOf(formatMessage("no values")), "no values");
}
