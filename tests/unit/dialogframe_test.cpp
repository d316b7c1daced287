/*
 * Checks that helpPageAddress builds a dashboard help address from the launch parameters' site
 * settings and a topic. Each case sets the scheme, host, site URL, port and zemuiPath flag, then
 * compares the whole returned string.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/launchparams.h"
#include "desktop/dialogframe.h"

TEST(DialogFrame, HelpPageAddress)
{
    struct Case {
        std::string siteUrl;
        std::string port;
        Flag zemuiPath;
        const char* topic;
        std::string expected;
    };
    // With no site URL the address starts from scheme, host and port. An empty port becomes 0, and
    // flag 1 picks the zemui folder over zem. A null topic falls back to session-select-node.
    const Case cases[] = {
        {"", "8443", 0, "session-launching", "https://site:8443/zem/help/dashboard/jsframe.htm?session-launching"},
        {"", "", 1, "session-select-shared", "https://site:0/zemui/help/dashboard/jsframe.htm?session-select-shared"},
        {"", "443", 0, nullptr, "https://site:443/zem/help/dashboard/jsframe.htm?session-select-node"},
        // The site URL is used as given, a trailing slash included.
        {"https://portal/zem/", "8443", 1, "t", "https://portal/zem//help/dashboard/jsframe.htm?t"},
    };
    for (const Case& c : cases) {
        LaunchParams params;
        params.site.serverScheme = "https";
        params.site.serverHost = "site";
        params.site.siteUrl = c.siteUrl;
        params.site.serverPort = c.port;
        params.site.zemuiPath = c.zemuiPath;
        EXPECT_EQ(helpPageAddress(params, c.topic), c.expected);
    }
}
