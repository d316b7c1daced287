#include <gtest/gtest.h>

#include <curl/curl.h>
#include <string>

#include "core/launchparams.h"
#include "core/proxyurl.h"

TEST(LauncherProxy, SchemeToProxyType)
{
    const struct {
        const char* scheme;
        Flag httpsDefault;
        int64_t type;
    } cases[] = {
        {"https", 1, CURLPROXY_HTTPS}, {"HTTPS", 0, CURLPROXY_HTTP},      {"socks5", 1, CURLPROXY_SOCKS5},
        {"SOCKS5H", 1, CURLPROXY_SOCKS5_HOSTNAME}, {"socks4a", 1, CURLPROXY_SOCKS4A}, {"socks4", 1, CURLPROXY_SOCKS4},
        {"http", 1, CURLPROXY_HTTP}, {"", 1, CURLPROXY_HTTP},              {"gopher", 1, CURLPROXY_HTTP},
    };
    for (const auto& c : cases)
        EXPECT_EQ(proxyTypeForScheme(c.scheme, c.httpsDefault), c.type) << c.scheme;
}

TEST(ProxyUrl, Interpretation)
{
    const struct {
        const char* url;
        bool httpsDefault;
        ProxyUrlKind kind;
        const char* host;
        const char* port;
        int64_t type;
        const char* user;
        const char* password;
    } cases[] = {
        {"direct://", true, ProxyUrlKind::kDirect, "", "", 0, "", ""},
        {"DIRECT://u:p@h:1", true, ProxyUrlKind::kDirect, "h", "1", 0, "", ""},
        {"system://", true, ProxyUrlKind::kSystem, "", "", 0, "", ""},
        {"System://h:2", true, ProxyUrlKind::kSystem, "h", "2", 0, "", ""},
        {"http://proxy:3128", true, ProxyUrlKind::kProxy, "proxy", "3128", CURLPROXY_HTTP, "", ""},
        {"https://p:8443", true, ProxyUrlKind::kProxy, "p", "8443", CURLPROXY_HTTPS, "", ""},
        {"https://p:8443", false, ProxyUrlKind::kProxy, "p", "8443", CURLPROXY_HTTP, "", ""},
        {"socks5h://user:pw@p:1080", true, ProxyUrlKind::kProxy, "p", "1080", CURLPROXY_SOCKS5_HOSTNAME, "user", "pw"},
        {"http://u%40corp:p%40ss%3A1@proxy:3128", true, ProxyUrlKind::kProxy, "proxy", "3128", CURLPROXY_HTTP,
         "u@corp", "p@ss:1"},
        {"http://[::1]:8080", true, ProxyUrlKind::kProxy, "[::1]", "8080", CURLPROXY_HTTP, "", ""},
        // A proxy without a host is for the caller to refuse.
        {"http://", true, ProxyUrlKind::kProxy, "", "", CURLPROXY_HTTP, "", ""},
    };
    for (const auto& c : cases) {
        const ProxyUrl proxy = interpretProxyUrl(c.url, c.httpsDefault);
        EXPECT_EQ(proxy.kind, c.kind) << c.url;
        EXPECT_EQ(proxy.host, c.host) << c.url;
        EXPECT_EQ(proxy.port, c.port) << c.url;
        EXPECT_EQ(proxy.type, c.type) << c.url;
        EXPECT_EQ(proxy.user, c.user) << c.url;
        EXPECT_EQ(proxy.password, c.password) << c.url;
    }
}

TEST(ProxyUrl, AdoptionFixesTheChoiceExceptForTheDesktopSettings)
{
    LaunchParams params;
    params.proxy.proxyUser = "old";
    params.proxy.proxyPassword = "secret";
    adoptProxyUrl(params, interpretProxyUrl("system://", true));
    EXPECT_EQ(params.proxy.launcherProxyFixed, 0);
    EXPECT_EQ(params.proxy.proxyUser, "old");

    adoptProxyUrl(params, interpretProxyUrl("socks5://u:p@h:9", true));
    EXPECT_EQ(params.proxy.launcherProxyFixed, 1);
    EXPECT_EQ(params.proxy.proxyHost, "h");
    EXPECT_EQ(params.proxy.proxyPort, "9");
    EXPECT_EQ(params.proxy.proxyType, CURLPROXY_SOCKS5);
    EXPECT_EQ(params.proxy.proxyUser, "u");
    EXPECT_EQ(params.proxy.proxyPassword, "p");

    adoptProxyUrl(params, interpretProxyUrl("direct://h:9", true));
    EXPECT_EQ(params.proxy.launcherProxyFixed, 1);
    EXPECT_EQ(params.proxy.proxyHost, "");
    EXPECT_EQ(params.proxy.proxyPort, "");
    EXPECT_EQ(params.proxy.proxyUser, "");
    EXPECT_EQ(params.proxy.proxyPassword, "");
}
