/*
 * Checks VersionNumber, which holds up to four unsigned 32-bit parts, a pattern with one %u per
 * part read, and canonical text. parseVersionNumber reads leading digit runs joined by single
 * dots. A text it cannot read empties the text and resets the pattern but leaves the parts. Copy
 * construction rebuilds the text from pattern and parts, and ordering compares part by part. The
 * last test checks that a package name built from a large version reads back equal.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/launchparams.h"
#include "core/versionnumber.h"
#include "runtime/launcherpackages.h"

namespace {

using Parts = std::array<uint32_t, 4>;

// The parts are copied into a std::array so one EXPECT_EQ compares all four and prints them on
// failure.
Parts partsOf(const VersionNumber& version)
{
    return {version.parts[0], version.parts[1], version.parts[2], version.parts[3]};
}

VersionNumber parsed(const char* text)
{
    VersionNumber version;
    parseVersionNumber(version, text);
    return version;
}

}  // namespace

TEST(VersionNumber, DefaultIsEmptyWithFourParts)
{
    const VersionNumber version;
    EXPECT_EQ(version.text, "");
    EXPECT_EQ(version.pattern, "%u.%u.%u.%u");
    EXPECT_EQ(partsOf(version), (Parts{0, 0, 0, 0}));
}

TEST(VersionNumber, ParsesLeadingDigitsAndDotsIntoCanonicalText)
{
    struct Case {
        const char* text;
        const char* canonical;
        const char* pattern;
        Parts parts;
    };
    // Reading stops at the first non-digit, the first empty piece or after four parts. Leading
    // zeros vanish, so "007.0010" gives "7.10". The pattern gains one "%u." per part read, and the
    // canonical text is that pattern filled with the parts.
    const Case cases[] = {
        {"12.5.4.9877", "12.5.4.9877", "%u.%u.%u.%u", {12, 5, 4, 9877}},
        {"12.0.2", "12.0.2", "%u.%u.%u", {12, 0, 2, 0}},
        {"12.05", "12.5", "%u.%u", {12, 5, 0, 0}},
        {"12.5-beta", "12.5", "%u.%u", {12, 5, 0, 0}},
        {"12.", "12", "%u", {12, 0, 0, 0}},
        {"12", "12", "%u", {12, 0, 0, 0}},
        {"1.2.3.4.5", "1.2.3.4", "%u.%u.%u.%u", {1, 2, 3, 4}},
        {"12..3", "12", "%u", {12, 0, 0, 0}},
        {"1.2.3.", "1.2.3", "%u.%u.%u", {1, 2, 3, 0}},
        {".5", "0.0.0.0", "%u.%u.%u.%u", {0, 0, 0, 0}},
        {"007.0010", "7.10", "%u.%u", {7, 10, 0, 0}},
        {"4294967295.1", "4294967295.1", "%u.%u", {4294967295, 1, 0, 0}},
        {"3000000000", "3000000000", "%u", {3000000000, 0, 0, 0}},
        {"1.2.3.4.99999999999", "1.2.3.4", "%u.%u.%u.%u", {1, 2, 3, 4}},  // a fifth piece is never read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VersionNumber version;
        version.parts[2] = 99;  // parsing a version text replaces every part
        parseVersionNumber(version, c.text);
        EXPECT_EQ(version.text, c.canonical);
        EXPECT_EQ(version.pattern, c.pattern);
        EXPECT_EQ(partsOf(version), c.parts);
    }
}

TEST(VersionNumber, TextWithoutLeadingDigitLeavesThePartsAlone)
{
    // A part past 32 bits makes the whole text no version rather than a wrapped one.
    for (const char* text : {"v12", "", " 12.5", static_cast<const char*>(nullptr), "4294967296",
                             "4294967309", "12.4294967296", "1.2.3.18446744073709551629",
                             "99999999999999999999999.1"}) {
        // SCOPED_TRACE is not given a null pointer, since streaming one is undefined.
        SCOPED_TRACE(text == nullptr ? "(null)" : text);
        VersionNumber version = parsed("12.5.4");
        parseVersionNumber(version, text);
        EXPECT_EQ(version.text, "");
        EXPECT_EQ(version.pattern, "%u.%u.%u.%u");
        EXPECT_EQ(partsOf(version), (Parts{12, 5, 4, 0}));
    }
}

TEST(VersionNumber, CopyOfAnEmptyVersionClearsThePartsButAssignmentKeepsThem)
{
    VersionNumber empty = parsed("12.5.4");
    // "none" does not parse, so the text is emptied while the parts 12, 5, 4, 0 remain.
    parseVersionNumber(empty, "none");

    // Copying from an empty text gives zero parts, while assignment below copies the parts as they
    // are.
    const VersionNumber copy(empty);
    EXPECT_EQ(copy.text, "");
    EXPECT_EQ(partsOf(copy), (Parts{0, 0, 0, 0}));

    VersionNumber assigned;
    assigned = empty;
    EXPECT_EQ(assigned.text, "");
    EXPECT_EQ(partsOf(assigned), (Parts{12, 5, 4, 0}));
}

TEST(VersionNumber, CopyRemakesTheTextFromPatternAndParts)
{
    VersionNumber source = parsed("12.5");
    source.parts[1] = 7;
    // The copy's text comes from the pattern and current parts, not from the source's text.
    // Changing parts[1] to 7 therefore makes "12.5" copy as "12.7".
    const VersionNumber copy(source);
    EXPECT_EQ(copy.text, "12.7");
    EXPECT_EQ(copy.pattern, "%u.%u");
    EXPECT_EQ(partsOf(copy), (Parts{12, 7, 0, 0}));
}

TEST(VersionNumber, OrdersPartByPartAsUnsignedNumbers)
{
    struct Case {
        const char* older;
        const char* newer;
    };
    const Case cases[] = {
        {"12.0.2", "12.0.3.6798"}, {"12.0.2", "12.0.2.1"},     {"12.0.2", "12.0.10"},
        {"9.9.9.9", "10"},         {"12.5.4.9877", "12.6"},    {"2", "3000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.older << " < " << c.newer);
        EXPECT_TRUE(parsed(c.older) < parsed(c.newer));
        EXPECT_FALSE(parsed(c.newer) < parsed(c.older));
    }
    for (const char* same : {"12.0.2", "12.5.4.9877"}) {
        EXPECT_FALSE(parsed(same) < parsed(same)) << same;
    }
    EXPECT_FALSE(parsed("12.0.2") < parsed("12.0.2.0"));
    EXPECT_FALSE(parsed("12.0.2.0") < parsed("12.0.2"));
}

TEST(VersionNumber, LargePartNamesAPackageThatTheCacheSearchReadsBack)
{
    LaunchParams params;
    params.launch.launcherPlatform = "linux-x64";
    // 3000000000 is above the signed 32-bit range. The name and the version read back from it must
    // match exactly, and neither compares less, so the value survives the round trip unchanged.
    parseVersionNumber(params.versions.requiredVersion, "3000000000");
    const std::string name = getLauncherPackageName(params);
    EXPECT_EQ(name, "zemlauncher-3000000000-linux-x64.zip");
    const VersionNumber readBack = versionFrom(cachedLauncherVersionText(name + "-cache").c_str());
    EXPECT_EQ(readBack.text, "3000000000");
    EXPECT_FALSE(readBack < params.versions.requiredVersion);
    EXPECT_FALSE(params.versions.requiredVersion < readBack);
}
