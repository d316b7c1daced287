#include "core/versionnumber.h"

#include <cstdlib>

#include "core/texthelpers.h"

namespace {
const char* const kPatterns[] = {"%d.%d.%d.%d", "%d", "%d.%d", "%d.%d.%d", "%d.%d.%d.%d"};
}

VersionNumber::VersionNumber() : pattern("%d.%d.%d.%d"), parts{0, 0, 0, 0} {}

VersionNumber::VersionNumber(const VersionNumber& other) : pattern(other.pattern), parts{0, 0, 0, 0}
{
    if (other.text.empty())
        return;
    for (int i = 0; i < 4; ++i)
        parts[i] = other.parts[i];
    updateText();
}

bool VersionNumber::operator<(const VersionNumber& other) const
{
    for (int i = 0; i < 4; ++i) {
        if (parts[i] != other.parts[i])
            return parts[i] < other.parts[i];
    }
    return false;
}

void VersionNumber::updateText()
{
    // The pattern is one of the fixed texts above, never outside input.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    formatString(text, pattern.c_str(), static_cast<int>(parts[0]), static_cast<int>(parts[1]),
                 static_cast<int>(parts[2]), static_cast<int>(parts[3]));
#pragma GCC diagnostic pop
}

VersionNumber versionFrom(const char* text)
{
    VersionNumber version;
    parseVersionNumber(version, text);
    return version;
}

void parseVersionNumber(VersionNumber& version, const char* text)
{
    std::string leading = makeString(text);
    leading.erase(leading.find_first_not_of("1234567890.") == std::string::npos
                      ? leading.size()
                      : leading.find_first_not_of("1234567890."));

    const std::vector<std::string> pieces = split(leading, ".");
    size_t count = 0;
    while (count < 4 && count < pieces.size() && !pieces[count].empty())
        ++count;

    version.pattern = kPatterns[count];
    version.text = leading;
    if (leading.empty())
        return;
    for (size_t i = 0; i < 4; ++i)
        version.parts[i] = i < count ? static_cast<uint32_t>(std::strtoul(pieces[i].c_str(), nullptr, 10)) : 0;
    version.updateText();
}
