// Splitting a launch URL and unwrapping its values: pure text operations.
#pragma once

#include <string>

#include "core/launchurlparams.h"

struct LaunchParams;

// Both cut `text` at the first `separator`; when it does not occur they return "" and leave
// `text` alone. takeToken returns what stood before it and keeps what follows; afterFirst
// returns what follows and keeps what stood before.
std::string takeToken(std::string& text, const std::string& separator);
std::string afterFirst(std::string& text, const std::string& separator);

// scheme "://" host[:port] "/" action-path "?" items joined by "&". On return `url` holds
// the query part that was split into items.
LaunchUrlParams parseLaunchUrlParams(std::string& url);

// A value written plainly, in braces, or as "enc" with base64 text in braces ("%7B" and
// "%7D" stand for the braces).
std::string unwrapUrlValue(const std::string& value);

// The user name and credential items 2 to 4 of "protocol=", unwrapped only when the launch
// requires no version or one of 12.0.2 or later.
std::string getUrlCredentialParam(const LaunchParams& params, const LaunchUrlParams& url);
std::string getUrlCredentialParam2(const LaunchParams& params, const LaunchUrlParams& url);
std::string getUrlCredentialParam3(const LaunchParams& params, const LaunchUrlParams& url);
std::string getUrlCredentialParam4(const LaunchParams& params, const LaunchUrlParams& url);

// The proxies: "" when not given, "direct://" for "none", "system://" when the value
// unwraps to nothing. The site URL is only unwrapped.
std::string decodeLauncherProxyParam(const LaunchUrlParams& url);
std::string decodeProxyParam(const LaunchUrlParams& url);
std::string decodeServerUriParam(const LaunchUrlParams& url);
