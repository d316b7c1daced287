/*
 * Checks that parseUrlParts splits a URL or bare proxy address into scheme, user, password, host,
 * port and rest. The fields come back as wide strings, which are narrowed again for comparison.
 * Base64 decoding is checked for tolerance of whitespace and stray padding, and for rejection of
 * any other character.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/texthelpers.h"
#include "core/urlparts.h"

TEST(UrlParts, SplitsIntoItsFields)
{
    struct Case {
        const char* url;
        const char* scheme;
        const char* user;
        const char* password;
        const char* host;
        const char* port;
        const char* rest;
    };
    // The password is everything after the first colon of the user part, as in "p:q". An unclosed
    // "[" leaves host and port empty. Only "/" starts rest, so a query directly after the host or
    // port is dropped. An "@" after the first "/" belongs to rest. Without "://" there is no
    // scheme, so "a:/b" reads as host "a".
    const Case cases[] = {
        {"https://u:pw@site.example:8443/zem/x?a=1", "https", "u", "pw", "site.example", "8443", "/zem/x?a=1"},
        {"http://u@h/", "http", "u", "", "h", "", "/"},
        {"http://u:p:q@h/", "http", "u", "p:q", "h", "", "/"},
        {"http://[::1]:8080/p", "http", "", "", "[::1]", "8080", "/p"},
        {"http://[::1]/p", "http", "", "", "[::1]", "", "/p"},
        {"http://[::1/p", "http", "", "", "", "", "/p"},
        {"https://h:443?q=1", "https", "", "", "h", "443", ""},
        {"https://h?q=1", "https", "", "", "h", "", ""},
        {"proxy.example:3128", "", "", "", "proxy.example", "3128", ""},
        {"pu:ppw@proxy:3128", "", "pu", "ppw", "proxy", "3128", ""},
        {"socks5h://pu:pw@p:1080", "socks5h", "pu", "pw", "p", "1080", ""},
        {"host", "", "", "", "host", "", ""},
        {"a:/b", "", "", "", "a", "", "/b"},
        {"http://h/p@q:r", "http", "", "", "h", "", "/p@q:r"},
        {"", "", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const UrlParts parts = parseUrlParts(c.url);
        EXPECT_EQ(narrow(parts.scheme), c.scheme);
        EXPECT_EQ(narrow(parts.user), c.user);
        EXPECT_EQ(narrow(parts.password), c.password);
        EXPECT_EQ(narrow(parts.host), c.host);
        EXPECT_EQ(narrow(parts.port), c.port);
        EXPECT_EQ(narrow(parts.rest), c.rest);
    }
}

TEST(UrlParts, BytesAbove127BecomeNegativeWideCharacters)
{
    // Each UTF-8 byte becomes one wide character holding its signed char value, so "h\xC3\xA9st"
    // has 5 characters and 0xC3 (195) becomes -61. Narrowing then ends at that character, leaving
    // "h".
    const UrlParts parts = parseUrlParts("http://h\xC3\xA9st:1/");
    ASSERT_EQ(parts.host.size(), 5U);
    EXPECT_EQ(parts.host[1], static_cast<wchar_t>(-61));
    EXPECT_STREQ(narrow(parts.host).c_str(), "h");
}

TEST(Base64, DecodesStandardText)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    // Spaces, CR, LF, tab and "=" are skipped anywhere, so "Y=WJj" still gives "abc", and missing
    // padding is accepted ("YWJ" gives "ab"). Any other byte outside the standard alphabet,
    // including "-", "_" or a non-ASCII byte, makes the whole result empty. The output may hold
    // zero bytes, so expectations carry an explicit length.
    const Case cases[] = {
        {"YWJj", "abc"},
        {"YW Jj", "abc"},
        {"Y=WJj", "abc"},
        {"YW\r\nJj\t", "abc"},
        {"YWJ", "ab"},
        {"YQ==", "a"},
        {"", ""},
        {"YWJj!", ""},
        {"YW\xC3\xA9Jj", ""},
        {"YW-_", ""},
        {"+/8=", std::string("\xFB\xFF", 2)},
        {"AAE=", std::string("\0\1", 2)},
        {"aHR0cDovL3U6cEBoOjE=", "http://u:p@h:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(base64Decode(c.text), c.expected);
    }
}
