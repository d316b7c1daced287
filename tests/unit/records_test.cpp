#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/records.h"

TEST(SessionRecord, StatusNames)
{
    struct Case {
        int64_t status;
        const char* name;
    };
    const Case cases[] = {
        {0, "Launching"}, {1, "Started"}, {2, "Active"}, {3, "Suspended"},
        {4, "Active"},    {5, "Unknown"}, {7, "Unknown"}, {-1, "Unknown"},
        {4294967298, "Unknown"},  // not cut to 32 bits
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(sessionStatusName(c.status), c.name) << "status " << c.status;
    }
}

TEST(SessionRecord, NodeTextShowsHostAndDisplay)
{
    struct Case {
        const char* node;
        int64_t display;
        const char* expected;
    };
    const Case cases[] = {
        {"hostA", 3, "hostA  (:3)"},
        {"-", 3, "-  (:3)"},
        {"", 3, "-  (:3)"},
        {"h", -1, "h  (:-1)"},
        {"h", 5000000000, "h  (:5000000000)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sessionNodeText(c.node, c.display), c.expected) << c.node << " " << c.display;
    }
}
