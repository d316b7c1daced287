// The proxy settings the native client finds in its environment.
#pragma once

#include <string>

struct LaunchParams;

// Sets ZEM_PROXY ("-proxyurl" first, else kept when already set, else the site's),
// ZEM_PROXY_HEADERAUTH from "-proxyheaderauth", ZEM_PROXY_CRED when the launcher proxy's
// credentials match the client's proxy, and LAUNCHER_PROXY when the launcher uses a proxy.
void exportClientProxyEnvironment(const LaunchParams& params);

// The launcher proxy as a URL for the client; empty without a launcher proxy.
std::string launcherProxyUrl(const LaunchParams& params);

// `proxy` with "user:password@" put in front of its host.
std::string proxyWithCredentials(const std::string& proxy, const std::string& user, const std::string& password);
