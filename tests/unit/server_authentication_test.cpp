#include <gtest/gtest.h>

#include <string>

#include "buildinputs.h"
#include "core/launchparams.h"
#include "server/authentication.h"
#include "server/digest.h"

TEST(Digest, Sha1OfStandardVectorsAndBlockBoundaries)
{
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sha1Hex(c.text), c.digest) << c.text.size();
}

TEST(Digest, AuthorizationHeaderForKnownInputs)
{
    if (std::string(kDigestKey) != "zemdigestkey")
        GTEST_SKIP() << "the digests below belong to the default build key";
    const struct {
        const char* user;
        const char* item2;
        const char* line;
    } cases[] = {
        {"alice", "s3cret", "Authorization: ZEM dcfebeb6a70f5543d458ee130341750db696d810"},
        {"", "", "Authorization: ZEM 422417b9846a45b70b0fa7c28800356cc22fa077"},
        {"a b", "x/y", "Authorization: ZEM 43f61da518c6d2dfce2f34350f11069d4b9202dd"},
    };
    for (const auto& c : cases) {
        LaunchParams params;
        params.userName = c.user;
        params.credentialItem2 = c.item2;
        EXPECT_EQ(buildZemAuthorizationHeader(&params), c.line);
    }
}

TEST(SiteCookie, OneLineForEachCookieBoundToTheHost)
{
    const struct {
        const char* host;
        const char* cookies;
        std::vector<std::string> lines;
    } cases[] = {
        {"site", "sid=abc", {"site\tFALSE\t/\tFALSE\t0\tsid\tabc"}},
        {"127.0.0.1", " a=1 ; b=x=y;", {"127.0.0.1\tFALSE\t/\tFALSE\t0\ta\t1", "127.0.0.1\tFALSE\t/\tFALSE\t0\tb\tx=y"}},
        {"site", "bare", {"site\tFALSE\t/\tFALSE\t0\tbare\t"}},
        {"site", "a=1\tevil.example\tTRUE", {}},
        {"site", "", {}},
        {"", "a=1", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(siteCookieLines(c.host, c.cookies), c.lines) << c.cookies;
}
