// The launcher proxy: chosen once per run, set on the handle for every transfer.
#pragma once

#include <cstdint>
#include <string>

#include "core/launchparams.h"

// Chooses the proxy for `url` when one is given (nullptr keeps the choice), then sets the
// proxy and the common transfer options on the handle.
void applyProxyOptions(LaunchParams* params, const char* url);

// Chooses the launcher proxy from ZEMLAUNCHER_PROXY or the launch URL's value, once per run.
void configureLauncherProxy(LaunchParams* params, const std::string& url);

// Asks the desktop's proxy settings (libproxy) for the proxy of `url`.
void resolveSystemProxy(LaunchParams* params, const std::string& url);

// Takes proxy credentials from ZEMLAUNCHER_PROXY_CRED.
void applyProxyCredentialsFromEnv(LaunchParams* params);

// libcurl's proxy type for a proxy URL scheme (any case); "https" is an HTTP proxy when
// `httpsDefault` is clear.
int64_t proxyTypeForScheme(const std::string& scheme, Flag httpsDefault);

// The scheme that names a libcurl proxy type: "https", "socks4", "socks5", "socks4a", "socks5h",
// and "http" for every other type.
const char* proxyTypeName(int64_t proxyType);

// A proxy URL's user or password part as the proxy gets it: percent-decoded ("%40" is "@").
std::string decodeProxyUrlPart(const std::wstring& part);
