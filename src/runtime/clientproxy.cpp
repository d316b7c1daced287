#include "runtime/clientproxy.h"

#include <cstdlib>

#include "core/environment.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/masking.h"
#include "core/proxyurl.h"
#include "core/texthelpers.h"
#include "core/urlparts.h"

namespace {

// The launcher proxy's credentials are handed on only when the client's proxy is the same
// proxy: same type and same host. Without a launcher proxy there is none to match, and the
// credentials that the environment gave in vain stay with the launcher.
bool isLauncherProxy(const LaunchParams& params, const UrlParts& parts)
{
    // The type is derived from the narrowed scheme, with httpsDefault choosing between the https
    // and http types where the scheme leaves it open.
    const std::string scheme = narrow(parts.scheme);
    return !params.proxy.proxyHost.empty() && compareNoCase(scheme.c_str(), "direct") != 0 &&
           proxyTypeForScheme(scheme, params.flags.httpsDefault) == params.proxy.proxyType &&
           compareNoCase(narrow(parts.host).c_str(), params.proxy.proxyHost.c_str()) == 0;
}

void addMatchingCredentials(const LaunchParams& params, std::string proxy)
{
    const UrlParts parts = parseUrlParts(proxy);
    if (!isLauncherProxy(params, parts))
        return;
    // Each part is taken from the launcher only when the URL has none, so credentials already in
    // the URL are never overwritten.
    const std::string user = parts.user.empty() ? params.proxy.proxyUser : std::string();
    const std::string password = parts.password.empty() ? params.proxy.proxyPassword : std::string();
    if (!user.empty() || !password.empty()) {
        logPrintf("Providing matching proxy authentication for client launch\n");
        proxy = proxyWithCredentials(proxy, user, password);
        // The pair is exported even when one half is empty, giving for example "user:".
        const std::string credentials = user + ":" + password;
        logPrintf("Setting for client launch ZEM_PROXY_CRED = %s\n", maskCredentialPair(credentials).c_str());
        setEnv("ZEM_PROXY_CRED", credentials);
    }
    logPrintf("Setting for client launch ZEM_PROXY = %s\n", maskSecrets(params, proxy).c_str());
    setEnv("ZEM_PROXY", proxy);
    // Reads the variable back, so the log shows what the environment actually holds.
    logPrintf("Checking value now ZEM_PROXY = %s\n", maskSecrets(params, getEnv("ZEM_PROXY")).c_str());
}

}  // namespace

std::string proxyWithCredentials(const std::string& proxy, const std::string& user, const std::string& password)
{
    std::string result = proxy;
    // With no scheme, the credentials simply go in front: "host:8080" with user "a" and password
    // "b" gives "a:b@host:8080".
    if (proxy.find("://") == std::string::npos) {
        formatString(result, "%s:%s@%s", user.c_str(), password.c_str(), proxy.c_str());
        return result;
    }
    std::string replacement;
    formatString(replacement, "://%s:%s@", user.c_str(), password.c_str());
    replaceAll(result, "://", replacement.c_str());
    return result;
}

std::string launcherProxyUrl(const LaunchParams& params)
{
    if (params.proxy.proxyHost.empty())
        return std::string();
    std::string url = std::string(proxyTypeName(params.proxy.proxyType)) + "://";
    if (!params.proxy.proxyUser.empty() || !params.proxy.proxyPassword.empty())
        appendFormat(url, "%s:%s@", params.proxy.proxyUser.c_str(), params.proxy.proxyPassword.c_str());
    // The port is read with atoi, so a port text that is not a number is written as 0.
    appendFormat(url, "%s:%d", params.proxy.proxyHost.c_str(), atoi(params.proxy.proxyPort.c_str()));
    return url;
}

void exportClientProxyEnvironment(const LaunchParams& params)
{
    if (!params.launch.clientProxyOverride.empty())
        setEnv("ZEM_PROXY", params.launch.clientProxyOverride);
    if (!params.proxy.proxyHeaderAuth.empty())
        setEnv("ZEM_PROXY_HEADERAUTH", params.proxy.proxyHeaderAuth);
    std::string proxy = getEnv("ZEM_PROXY");
    // Read before any change, so a ZEM_PROXY_CRED given by the environment stops the launcher's
    // credentials from being added.
    const std::string credentials = getEnv("ZEM_PROXY_CRED");
    if (!proxy.empty()) {
        logPrintf("Existing ZEM_PROXY = %s\n", maskSecrets(params, proxy).c_str());
    } else {
        proxy = params.launch.clientProxy;
        logPrintf("From Server ZEM_PROXY = %s\n", maskSecrets(params, proxy).c_str());
        if (compareNoCase(proxy.c_str(), "none") == 0)
            proxy = "direct://";
        setEnv("ZEM_PROXY", proxy);
    }
    if (!proxy.empty() && credentials.empty())
        addMatchingCredentials(params, proxy);

    const std::string launcherProxy = launcherProxyUrl(params);
    if (!launcherProxy.empty()) {
        logPrintf("Setting for LAUNCHER_PROXY = %s\n", maskSecrets(params, launcherProxy).c_str());
        setEnv("LAUNCHER_PROXY", launcherProxy);
    }
}
