// Reading a proxy URL: no proxy ("direct://"), the desktop's proxy settings ("system://"), or
// one proxy with its type, address and credentials.
#pragma once

#include <cstdint>
#include <string>

struct LaunchParams;

enum class ProxyUrlKind { kDirect, kSystem, kProxy };

struct ProxyUrl {
    ProxyUrlKind kind = ProxyUrlKind::kProxy;
    std::string host;
    std::string port;
    // Set for kProxy only: libcurl's proxy type and the percent-decoded credentials.
    int64_t type = 0;
    std::string user;
    std::string password;
};

// The schemes "direct" and "system" (any case) name no proxy and the desktop's settings; every
// other URL names one proxy, its type taken from the scheme.
ProxyUrl interpretProxyUrl(const std::string& url, bool httpsDefault);

// Takes the URL's host and port into the launcher proxy. No proxy clears the credentials and one
// proxy sets type and credentials, both fixing the choice for the run; the desktop's settings
// are for the caller to ask.
void adoptProxyUrl(LaunchParams& params, const ProxyUrl& proxy);

// libcurl's proxy type for a proxy URL scheme (any case); "https" is an HTTP proxy when
// `httpsDefault` is clear.
int64_t proxyTypeForScheme(const std::string& scheme, bool httpsDefault);

// The scheme that names a libcurl proxy type: "https", "socks4", "socks5", "socks4a", "socks5h",
// and "http" for every other type.
const char* proxyTypeName(int64_t proxyType);

// A proxy URL's user or password part as the proxy gets it: percent-decoded ("%40" is "@").
std::string decodeProxyUrlPart(const std::wstring& part);
