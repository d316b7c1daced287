/*
 * Turns a proxy URL into a ProxyUrl and then into the launcher's proxy settings. interpretProxyUrl
 * splits the URL and picks the kind from its scheme; for one proxy it also picks the libcurl type
 * and the decoded credentials. adoptProxyUrl writes the result into LaunchParams.
 * proxyTypeForScheme and proxyTypeName map between schemes and libcurl types, and every scheme
 * test ignores case.
 */
#include "core/proxyurl.h"

#include <curl/curl.h>

#include "core/encoding.h"
#include "core/launchparams.h"
#include "core/texthelpers.h"
#include "core/urlparts.h"

namespace {

bool schemeIs(const std::string& scheme, const char* name)
{
    return compareNoCase(scheme.c_str(), name) == 0;
}

}  // namespace

ProxyUrl interpretProxyUrl(const std::string& url, bool httpsDefault)
{
    const UrlParts parts = parseUrlParts(url);
    const std::string scheme = narrow(parts.scheme);
    ProxyUrl proxy;
    proxy.host = narrow(parts.host);
    // Host and port are kept for every kind, while type and credentials stay at 0 and empty for
    // direct and system.
    proxy.port = narrow(parts.port);
    if (schemeIs(scheme, "direct")) {
        proxy.kind = ProxyUrlKind::kDirect;
    } else if (schemeIs(scheme, "system")) {
        proxy.kind = ProxyUrlKind::kSystem;
    } else {
        proxy.type = proxyTypeForScheme(scheme, httpsDefault);
        proxy.user = decodeProxyUrlPart(parts.user);
        proxy.password = decodeProxyUrlPart(parts.password);
    }
    return proxy;
}

void adoptProxyUrl(LaunchParams& params, const ProxyUrl& proxy)
{
    params.proxy.proxyHost = proxy.host;
    params.proxy.proxyPort = proxy.port;
    switch (proxy.kind) {
    case ProxyUrlKind::kDirect:
        // Host and port were copied just above and are cleared again here, so a direct URL leaves
        // no address behind.
        params.proxy.launcherProxyFixed = 1;
        params.proxy.proxyHost.clear();
        params.proxy.proxyPort.clear();
        params.proxy.proxyUser.clear();
        params.proxy.proxyPassword.clear();
        break;
    case ProxyUrlKind::kSystem:
        // The system kind keeps the URL's host and port but leaves type, credentials and the fixed
        // flag as they were.
        break;
    case ProxyUrlKind::kProxy:
        params.proxy.launcherProxyFixed = 1;
        params.proxy.proxyType = proxy.type;
        params.proxy.proxyUser = proxy.user;
        params.proxy.proxyPassword = proxy.password;
        break;
    }
}

int64_t proxyTypeForScheme(const std::string& scheme, bool httpsDefault)
{
    if (schemeIs(scheme, "https"))
        return httpsDefault ? CURLPROXY_HTTPS : CURLPROXY_HTTP;
    if (schemeIs(scheme, "socks5"))
        return CURLPROXY_SOCKS5;
    if (schemeIs(scheme, "socks5h"))
        return CURLPROXY_SOCKS5_HOSTNAME;
    if (schemeIs(scheme, "socks4a"))
        return CURLPROXY_SOCKS4A;
    if (schemeIs(scheme, "socks4"))
        return CURLPROXY_SOCKS4;
    return CURLPROXY_HTTP;
}

const char* proxyTypeName(int64_t proxyType)
{
    switch (proxyType) {
    case CURLPROXY_HTTPS:
        return "https";
    case CURLPROXY_SOCKS4:
        return "socks4";
    case CURLPROXY_SOCKS5:
        return "socks5";
    case CURLPROXY_SOCKS4A:
        return "socks4a";
    case CURLPROXY_SOCKS5_HOSTNAME:
        return "socks5h";
    default:
        return "http";
    }
}

std::string decodeProxyUrlPart(const std::wstring& part)
{
    return percentDecode(narrow(part));
}
