#include "core/versionnumber.h"

#include <cerrno>
#include <cstdlib>

#include "core/texthelpers.h"

namespace {
const char* const kPatterns[] = {"%u.%u.%u.%u", "%u", "%u.%u", "%u.%u.%u", "%u.%u.%u.%u"};

// A part is an unsigned 32-bit number; a larger one is refused, never cut down to 32 bits.
bool readPart(const std::string& piece, uint32_t& part)
{
    errno = 0;
    const unsigned long long value = std::strtoull(piece.c_str(), nullptr, 10);
    if (errno == ERANGE || value > UINT32_MAX)
        return false;
    part = static_cast<uint32_t>(value);
    return true;
}

// The first `count` pieces as parts, the others 0; false when a piece is too large.
bool readParts(const std::vector<std::string>& pieces, size_t count, uint32_t (&parts)[4])
{
    for (size_t i = 0; i < 4; ++i) {
        parts[i] = 0;
        if (i < count && !readPart(pieces[i], parts[i]))
            return false;
    }
    return true;
}
}  // namespace

VersionNumber::VersionNumber() : pattern(kPatterns[0]), parts{0, 0, 0, 0} {}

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
    formatString(text, pattern.c_str(), parts[0], parts[1], parts[2], parts[3]);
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

    uint32_t parts[4];
    if (leading.empty() || !readParts(pieces, count, parts)) {
        // No version: the users of the text take it empty; the parts stay as they were.
        version.pattern = kPatterns[0];
        version.text.clear();
        return;
    }
    version.pattern = kPatterns[count];
    for (size_t i = 0; i < 4; ++i)
        version.parts[i] = parts[i];
    version.updateText();
}

bool isVersionText(const std::string& text)
{
    if (text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    size_t start = 0;
    for (int count = 1; count <= 4; ++count) {
        const size_t dot = text.find('.', start);
        const std::string piece = text.substr(start, dot == std::string::npos ? dot : dot - start);
        uint32_t part = 0;
        if (piece.empty() || !readPart(piece, part))
            return false;
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
    return false;
}
