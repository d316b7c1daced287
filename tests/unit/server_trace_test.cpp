#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/launchparams.h"
#include "server/debugtrace.h"

TEST(DebugTrace, RowsOfSixteenBytesWithPrintableColumn)
{
    unsigned char data[20];
    for (int i = 0; i < 20; ++i)
        data[i] = static_cast<unsigned char>('A' + i);
    data[0] = 31;
    data[1] = 32;
    data[2] = 127;
    data[3] = 128;
    uint8_t dumpNext = 0;
    const std::string text = formatTraceBlock("=> Send data", data, sizeof data, 0, dumpNext);
    EXPECT_EQ(text,
              "=> Send data, 0000000020 bytes (0x00000014)\n"
              "0000: 1f 20 7f 80 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 . \x7f.EFGHIJKLMNOP\n"
              "0010: 51 52 53 54                                     QRST\n");
}

TEST(DebugTrace, LimitDumpsTheFirstBlockAndHeadsTheRest)
{
    const std::vector<unsigned char> data(1000, 'z');
    uint8_t dumpNext = 1;
    const std::string first = formatTraceBlock("<= Recv data", data.data(), data.size(), 256, dumpNext);
    EXPECT_EQ(first.substr(0, first.find('\n') + 1),
              "<= Recv data, 0000001000 bytes (0x000003e8) -- limiting to 256 bytes\n");
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 17);
    EXPECT_EQ(dumpNext, 0);
    const std::string second = formatTraceBlock("<= Recv data", data.data(), data.size(), 256, dumpNext);
    EXPECT_EQ(second, "<= Recv data, 0000001000 bytes (0x000003e8) [skipping print]\n");
}

TEST(DebugTrace, SecretHeaderValuesAreHidden)
{
    LaunchParams params;
    params.credentials.headerAuthLines = {"X-Sso-Token: abc"};
    params.proxy.proxyHeaderLines = {"Proxy-Token: def"};
    const std::string block =
        "POST /zem/api HTTP/1.1\r\nHost: h\r\nauthorization: ZEM 0123\r\nCookie: sid=1\r\n"
        "Proxy-Authorization: Basic cDpx\r\nX-Sso-Token: abc\r\nproxy-token: def\r\nAccept: */*\r\n\r\n";
    EXPECT_EQ(maskHeaderBlock(block, secretHeaderNames(params)),
              "POST /zem/api HTTP/1.1\r\nHost: h\r\nauthorization: ********\r\nCookie: ********\r\n"
              "Proxy-Authorization: ********\r\nX-Sso-Token: ********\r\nproxy-token: ********\r\n"
              "Accept: */*\r\n\r\n");
}

