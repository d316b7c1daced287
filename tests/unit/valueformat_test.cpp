#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "core/valueformat.h"

namespace {

std::string hiddenValues(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string hiddenValues(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = formatWithValuesHidden(format, args, [](const std::string& value) { return "<" + value + ">"; });
    va_end(args);
    return text;
}

}  // namespace

// Each value is read by its own length and kind, so those after it still come out right.
TEST(ValueFormat, EveryValueComesApartFromTheWords)
{
    EXPECT_EQ(hiddenValues("Error code %d (%ld)\nServer reply: %s\n", -9, 500L, "a\nb"),
              "Error code <-9> (<500>)\nServer reply: <a\nb>\n");
    EXPECT_EQ(hiddenValues("%zu%% of %-8s|%*d|%.*s|%c|%llx|%hhu", size_t{50}, "x", 4, 7, 2, "abc", 'q', 255ULL, 3),
              "<50>% of <x>|<7>|<abc>|<q>|<255>|<3>");
    EXPECT_EQ(hiddenValues("%s and %g", "", 1.5), "<> and <1.5>");
    EXPECT_EQ(hiddenValues("no values"), "no values");
}
