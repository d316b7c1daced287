/*
 * Splits a URL into scheme, user, password, host, port and the rest, keeping each part as a wide
 * text whose characters are the URL's bytes. Bytes past ASCII are sign-extended on the way in, so
 * urlPartBytes can cast them back to the same bytes. urlOrigin builds on this split to give a
 * lower-case scheme, host and port. base64Decode stands apart and decodes the standard alphabet.
 */
#include "core/urlparts.h"

#include <cctype>
#include <cstdlib>

#include "core/texthelpers.h"

namespace {

std::wstring widen(const std::string& text, size_t from, size_t to)
{
    std::wstring result;
    for (size_t i = from; i < to && i < text.size(); ++i)
        result.push_back(static_cast<wchar_t>(static_cast<signed char>(text[i])));
    return result;
}

size_t findBetween(const std::string& text, char c, size_t from, size_t to)
{
    const size_t position = text.find(c, from);
    // Only a match before `to` counts.
    return position < to ? position : std::string::npos;
}

int base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

UrlParts parseUrlParts(const std::string& url)
{
    UrlParts parts;
    if (url.empty())
        return parts;
    const size_t end = url.size();
    const size_t query = url.find('?') == std::string::npos ? end : url.find('?');

    size_t authority = 0;
    const size_t colon = url.find(':');
    // A scheme is taken only when the first colon begins "://"; otherwise the authority starts at
    // 0.
    if (colon != std::string::npos && url.compare(colon, 3, "://") == 0) {
        parts.scheme = widen(url, 0, colon);
        authority = colon + 3;
    }

    const size_t slash = url.find('/', authority);
    if (slash != std::string::npos)
        parts.rest = widen(url, slash, end);
    const size_t authorityEnd = slash == std::string::npos ? end : slash;

    size_t hostStart = authority;
    // An '@' counts only inside the authority, and the first ':' before it splits the user from
    // the password.
    const size_t at = findBetween(url, '@', authority, authorityEnd);
    if (at != std::string::npos) {
        const size_t userColon = findBetween(url, ':', authority, at);
        parts.user = widen(url, authority, userColon == std::string::npos ? at : userColon);
        if (userColon != std::string::npos)
            parts.password = widen(url, userColon + 1, at);
        hostStart = at + 1;
    }

    // Without a path, the host ends at the query.
    const size_t limit = slash != std::string::npos ? slash : query;
    if (hostStart < url.size() && url[hostStart] == '[') {
        const size_t bracket = findBetween(url, ']', hostStart, limit);
        // An unclosed bracket leaves the host and port empty.
        if (bracket == std::string::npos)
            return parts;
        parts.host = widen(url, hostStart, bracket + 1);
        if (bracket + 1 < limit && url[bracket + 1] == ':')
            parts.port = widen(url, bracket + 2, limit);
        return parts;
    }
    const size_t portColon = findBetween(url, ':', hostStart, limit);
    parts.host = widen(url, hostStart, portColon == std::string::npos ? limit : portColon);
    if (portColon != std::string::npos)
        parts.port = widen(url, portColon + 1, limit);
    return parts;
}

std::string urlPartBytes(const std::wstring& part)
{
    std::string bytes;
    for (const wchar_t c : part)
        bytes.push_back(static_cast<char>(c));
    return bytes;
}

std::string base64Decode(const std::string& text)
{
    std::string result;
    unsigned int accumulator = 0;
    int pendingBits = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Padding and ASCII whitespace are skipped wherever they stand; any other byte outside the
        // alphabet makes the whole result empty.
        if (c == '=' || (c < 128 && std::isspace(c)))
            continue;
        const int value = base64Value(c);
        if (value < 0)
            return {};
        accumulator = (accumulator << 6) | static_cast<unsigned int>(value);
        pendingBits += 6;
        // A byte is emitted once 8 bits are pending. Example: "TWE=" reads as 19, 22 and 4. After
        // 'W', 12 bits give 1238 >> 4 = 77 ('M'). After 'E', 10 bits give (79236 >> 2) & 0xFF = 97
        // ('a'). The result is "Ma", and the leftover bits are dropped.
        if (pendingBits >= 8) {
            pendingBits -= 8;
            result.push_back(static_cast<char>((accumulator >> pendingBits) & 0xFF));
        }
    }
    return result;
}

bool isHttpAddress(const std::string& url)
{
    return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

std::string urlOrigin(const std::string& url)
{
    const UrlParts parts = parseUrlParts(url);
    const std::string scheme = toLower(narrow(parts.scheme));
    const std::string host = toLower(narrow(parts.host));
    if (scheme.empty() || host.empty())
        return std::string();
    const unsigned long port = strtoul(narrow(parts.port).c_str(), nullptr, 10);
    std::string origin;
    formatString(origin, "%s://%s:%lu", scheme.c_str(), host.c_str(), port != 0 ? port : scheme == "https" ? 443UL : 80UL);
    return origin;
}
