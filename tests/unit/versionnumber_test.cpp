#include <gtest/gtest.h>

#include "core/versionnumber.h"

TEST(VersionNumber, ParsesLeadingDigitsAndDots)
{
    VersionNumber v;
    parseVersionNumber(v, "12.5.4.9877");
    EXPECT_EQ(v.text, "12.5.4.9877");
}
