#include <gtest/gtest.h>

#include <cstdlib>
#include <curl/curl.h>
#include <string>
#include <vector>

#include "core/launchparams.h"
#include "core/masking.h"
#include "core/proxyurl.h"
#include "server/proxy.h"
#include "server/transfer.h"
#include "capturedlog.h"

namespace {

void setOrClear(const char* name, const char* value)
{
    if (value == nullptr || *value == '\0')
        unsetenv(name);
    else
        setenv(name, value, 1);
}

}  // namespace

TEST(LauncherProxy, ChoiceFromEnvironmentAndLaunchUrl)
{
    struct Case {
        const char* envProxy;
        const char* urlProxy;
        const char* envCredentials;
        Flag httpsDefault;
        const char* host;
        const char* port;
        int64_t type;
        const char* user;
        const char* password;
        Flag fixed;
        std::vector<std::string> logLines;
    };
    const Case cases[] = {
        {"NONE", "", "", 1, "", "", CURLPROXY_HTTP, "", "", 1, {"ZEMLAUNCHER_PROXY specified: NONE"}},
        {"HTTPS://p:8443", "", "", 0, "p", "8443", CURLPROXY_HTTP, "", "", 1, {}},
        {"", "socks5h://user:pw@p:1080", "", 1, "p", "1080", CURLPROXY_SOCKS5_HOSTNAME, "user", "pw", 1,
         {"ZEMLAUNCHER_PROXY specified by Server URL: socks5h://user:********@p:1080"}},
        {"http://u%40corp:p%40ss%3A1@proxy:3128", "", "", 1, "proxy", "3128", CURLPROXY_HTTP, "u@corp", "p@ss:1", 1,
         {"ZEMLAUNCHER_PROXY specified: http://u%40corp:********@proxy:3128"}},
        // A proxy that a launch URL names never gets the environment's credentials.
        {"", "http://proxy:3128", "cu:cp", 1, "proxy", "3128", CURLPROXY_HTTP, "", "", 1, {}},
        {"http://proxy:3128", "", "cu:c:p", 1, "proxy", "3128", CURLPROXY_HTTP, "cu", "c:p", 1,
         {"ZEMLAUNCHER_PROXY_CRED specified: cu:********", "Using proxy authentication from env"}},
        {"http://CU@proxy:3128", "", "cu:pw", 1, "proxy", "3128", CURLPROXY_HTTP, "CU", "pw", 1,
         {"Updating proxy credentials"}},
        {"http://other@proxy:3128", "", "cu:pw", 1, "proxy", "3128", CURLPROXY_HTTP, "other", "", 1, {}},
        {"", "", "cu:pw", 1, "", "", CURLPROXY_HTTP, "cu", "pw", 0, {"Using proxy authentication from env"}},
        {"", "direct://", "cu:pw", 1, "", "", CURLPROXY_HTTP, "", "", 1, {}},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        setOrClear("ZEMLAUNCHER_PROXY", c.envProxy);
        setOrClear("ZEMLAUNCHER_PROXY_CRED", c.envCredentials);
        LaunchParams params;
        params.flags.verbose = 1;
        params.flags.httpsDefault = c.httpsDefault;
        params.proxy.urlLauncherProxy = c.urlProxy;
        configureLauncherProxy(&params, "http://site.example/zem");
        const std::string where = std::string(c.envProxy) + "|" + c.urlProxy;
        EXPECT_EQ(params.proxy.proxyHost, c.host) << where;
        EXPECT_EQ(params.proxy.proxyPort, c.port) << where;
        EXPECT_EQ(params.proxy.proxyType, c.type) << where;
        EXPECT_EQ(params.proxy.proxyUser, c.user) << where;
        EXPECT_EQ(params.proxy.proxyPassword, c.password) << where;
        EXPECT_EQ(params.proxy.launcherProxyFixed, c.fixed) << where;
        const std::string text = log.text();
        for (const std::string& line : c.logLines)
            EXPECT_NE(text.find(line + "\n"), std::string::npos) << where << "\n" << text;
        EXPECT_EQ(text.find("cp"), std::string::npos) << text;
        if (std::string(c.envCredentials).find("c:p") != std::string::npos) {
            EXPECT_EQ(text.find("c:p"), std::string::npos) << text;
        }
    }
    unsetenv("ZEMLAUNCHER_PROXY");
    unsetenv("ZEMLAUNCHER_PROXY_CRED");
}

TEST(LauncherProxy, ChosenOncePerRun)
{
    setenv("ZEMLAUNCHER_PROXY", "http://first:1", 1);
    LaunchParams params;
    configureLauncherProxy(&params, "http://site.example");
    setenv("ZEMLAUNCHER_PROXY", "http://second:2", 1);
    configureLauncherProxy(&params, "http://site.example");
    EXPECT_EQ(params.proxy.proxyHost, "first");
    unsetenv("ZEMLAUNCHER_PROXY");
}

TEST(LauncherProxy, ProxyHeaderLinesAreSetOncePerRequest)
{
    Transfer transfer;
    ASSERT_NE(transfer.handle, nullptr);
    LaunchParams params;
    params.transfer = &transfer;
    params.proxy.launcherProxyFixed = 1;
    params.proxy.proxyHost = "proxy";
    params.proxy.proxyPort = "3128";
    params.proxy.proxyHeaderLines = {"Proxy-Authorization: Basic abc", "X-Proxy-Token: t"};
    applyProxyOptions(&params, nullptr);
    applyProxyOptions(&params, nullptr);
    std::vector<std::string> lines;
    for (const curl_slist* item = transfer.proxyHeaders; item != nullptr; item = item->next)
        lines.emplace_back(item->data);
    EXPECT_EQ(lines, params.proxy.proxyHeaderLines);
}

TEST(LauncherProxy, MaskedForTheLog)
{
    const struct {
        const char* url;
        const char* masked;
    } urls[] = {
        {"http://u:secret@proxy:3128", "http://u:********@proxy:3128"},
        {"socks5://u:p%40s%2Fs@proxy:1080/x", "socks5://u:********@proxy:1080/x"},
        {"http://u@proxy:3128", "http://u@proxy:3128"},
        {"http://proxy:3128", "http://proxy:3128"},
    };
    for (const auto& c : urls)
        EXPECT_EQ(maskUrlPassword(c.url), c.masked) << c.url;
    const struct {
        const char* pair;
        const char* masked;
    } pairs[] = {
        {"u:abcdef", "u:********"},
        {"u:p@ss:w", "u:********"},
        {"nocolon", "nocolon"},
    };
    for (const auto& c : pairs)
        EXPECT_EQ(maskCredentialPair(c.pair), c.masked) << c.pair;
}
