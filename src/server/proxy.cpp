/*
 * Chooses the launcher's proxy once per run and sets it, with its credentials and the common
 * options, on the run's libcurl handle before each transfer. When applyProxyOptions gets a URL,
 * configureLauncherProxy takes ZEMLAUNCHER_PROXY or else the launch URL's value and adopts it. For
 * the system kind it asks the desktop through resolveSystemProxy. Credentials come from the proxy
 * URL, from the desktop's answer or from ZEMLAUNCHER_PROXY_CRED. The choice lives in params.proxy
 * and is kept by later calls once params.flags.launcherProxyResolved or launcherProxyFixed is set.
 */
#include "server/proxy.h"

#include <cstdlib>
#include <curl/curl.h>

#include "core/environment.h"
#include "core/log.h"
#include "core/masking.h"
#include "core/proxyurl.h"
#include "core/texthelpers.h"
#include "core/urlparts.h"
#include "server/debugtrace.h"
#include "server/safeguards.h"
#include "server/systemproxy.h"
#include "server/transfer.h"

namespace {

// Sent as the User-Agent of every transfer by setCommonOptions.
const char kUserAgent[] = "curl-zemlauncher";

// An empty host makes applyProxyOptions set no proxy at all; proxyType is left as it was.
void clearProxy(LaunchParams& params)
{
    params.proxy.proxyHost.clear();
    params.proxy.proxyPort.clear();
    params.proxy.proxyUser.clear();
    params.proxy.proxyPassword.clear();
}

bool schemeIs(const std::string& scheme, const char* name)
{
    return compareNoCase(scheme.c_str(), name) == 0;
}

// The verbose line that tells how the desktop's answer is used.
const char* systemProxyKind(const std::string& scheme, Flag httpsDefault)
{
    const int64_t type = proxyTypeForScheme(scheme, httpsDefault);
    if (type == CURLPROXY_HTTP && schemeIs(scheme, "https"))
        return "http (coerced from HTTPS)";
    return proxyTypeName(type);
}

// Set both with and without a proxy: no forced tunnel, CONNECT reply headers kept away from the
// header callback, and .netrc credentials ignored.
void setCommonOptions(CURL* curl)
{
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 0L);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
}

// Header lines and user/password are exclusive: when the user's lines are sent, no Basic
// credentials are set.
void setProxyAuthentication(LaunchParams& params)
{
    Transfer& transfer = *params.transfer;
    CURL* curl = transfer.handle;
    // The user's header lines are for the user's proxy, not for one that a web page named.
    if (!params.proxy.proxyHeaderLines.empty() && !params.proxy.proxyNamedByLaunchUrl) {
        // A second call for the same request must not repeat the lines.
        curl_slist_free_all(transfer.proxyHeaders);
        // The pointer is cleared before rebuilding, so a failed first append cannot leave a freed
        // list in place.
        transfer.proxyHeaders = nullptr;
        for (const std::string& line : params.proxy.proxyHeaderLines) {
            // A failed append keeps the list built so far and drops only that line.
            if (curl_slist* grown = curl_slist_append(transfer.proxyHeaders, line.c_str()))
                transfer.proxyHeaders = grown;
        }
        curl_easy_setopt(curl, CURLOPT_PROXYHEADER, transfer.proxyHeaders);
        return;
    }
    // With neither a user nor a password, no proxy authentication is set.
    if (params.proxy.proxyUser.empty() && params.proxy.proxyPassword.empty())
        return;
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, params.proxy.proxyUser.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, params.proxy.proxyPassword.c_str());
}

}  // namespace

void applyProxyOptions(LaunchParams* params, const char* url)
{
    if (url != nullptr)
        configureLauncherProxy(params, url);
    CURL* curl = params->transfer->handle;
    applyTransferSafeguards(*params);
    if (params->proxy.proxyHost.empty()) {
        setCommonOptions(curl);
        return;
    }
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(params->proxy.proxyType));
    curl_easy_setopt(curl, CURLOPT_PROXY, params->proxy.proxyHost.c_str());
    // An empty or non-numeric port parses as 0.
    curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(strtoul(params->proxy.proxyPort.c_str(), nullptr, 10)));
    setProxyAuthentication(*params);
    // Clears any no-proxy list, so every host of the transfer goes through the proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, nullptr);
    setCommonOptions(curl);
}

void configureLauncherProxy(LaunchParams* params, const std::string& url)
{
    // The choice is made once; a fixed launcher proxy is never replaced here.
    if (params->flags.launcherProxyResolved || params->proxy.launcherProxyFixed)
        return;
    std::string value = getEnv("ZEMLAUNCHER_PROXY");
    // Any web page can write a launch URL: its proxy never gets the credentials of the environment.
    const bool namedByLaunchUrl = value.empty();
    if (namedByLaunchUrl) {
        value = params->proxy.urlLauncherProxy;
        if (params->flags.verbose)
            logPrintf("ZEMLAUNCHER_PROXY specified by Server URL: %s\n", maskSecrets(*params, value).c_str());
    } else {
        if (params->flags.verbose)
            logPrintf("ZEMLAUNCHER_PROXY specified: %s\n", maskSecrets(*params, value).c_str());
        if (compareNoCase(value.c_str(), "none") == 0)
            value = "direct://";
    }
    // No proxy named anywhere: only the environment's credentials are taken.
    if (value.empty()) {
        applyProxyCredentialsFromEnv(params);
        return;
    }

    const ProxyUrl proxy = interpretProxyUrl(value, params->flags.httpsDefault);
    adoptProxyUrl(*params, proxy);
    const bool system = proxy.kind == ProxyUrlKind::kSystem;
    if (system)
        resolveSystemProxy(params, url);
    params->flags.launcherProxyResolved = 1;
    // Only a proxy that the launch URL named directly is flagged, which keeps the user's header
    // lines off it in setProxyAuthentication.
    params->proxy.proxyNamedByLaunchUrl = namedByLaunchUrl && !system ? 1 : 0;
    // A launch-URL proxy other than the system one never gets the environment's credentials.
    if (!namedByLaunchUrl || system)
        applyProxyCredentialsFromEnv(params);
}

void resolveSystemProxy(LaunchParams* params, const std::string& url)
{
    if (params->proxy.launcherProxyFixed)
        return;
    if (params->flags.verbose)
        logPrintf("Check URL %s for proxy\n", maskSecrets(*params, url).c_str());
    std::string answer;
    // When the desktop gives no answer, the connection is direct.
    if (!askDesktopProxy(url, answer)) {
        clearProxy(*params);
        logPrintf("scheme ''  => direct\n");
        return;
    }
    const UrlParts parts = parseUrlParts(answer);
    const std::string scheme = narrow(parts.scheme);
    const std::string shown = maskSecrets(*params, answer);
    if (schemeIs(scheme, "direct")) {
        clearProxy(*params);
        logPrintf("scheme '%s'  => direct\n", shown.c_str());
        return;
    }
    // The type is set before host and port, and comes from the answer's scheme.
    params->proxy.proxyType = proxyTypeForScheme(scheme, params->flags.httpsDefault);
    if (params->flags.verbose)
        logMessage(formatMessage("scheme '%s'  => ", shown.c_str()) +
                   ownWords(systemProxyKind(scheme, params->flags.httpsDefault)) + "\n");
    // Host and port are replaced even when the answer leaves them empty.
    params->proxy.proxyHost = narrow(parts.host);
    params->proxy.proxyPort = narrow(parts.port);
    // Only what the answer names replaces earlier credentials.
    if (!parts.user.empty())
        params->proxy.proxyUser = decodeProxyUrlPart(parts.user);
    if (!parts.password.empty())
        params->proxy.proxyPassword = decodeProxyUrlPart(parts.password);
}

void applyProxyCredentialsFromEnv(LaunchParams* params)
{
    const std::string credentials = getEnv("ZEMLAUNCHER_PROXY_CRED");
    if (credentials.empty())
        return;
    if (params->flags.verbose)
        logPrintf("ZEMLAUNCHER_PROXY_CRED specified: %s\n", maskCredentialPair(credentials).c_str());
    // A user and a password that are both already set are never overridden by the environment.
    if (!params->proxy.proxyUser.empty() && !params->proxy.proxyPassword.empty())
        return;
    // The split is at the first colon: "u:p:q" gives user "u" and password "p:q"; with no colon
    // both are empty.
    const size_t colon = credentials.find(':');
    const std::string user = colon == std::string::npos ? std::string() : credentials.substr(0, colon);
    const std::string password = colon == std::string::npos ? std::string() : credentials.substr(colon + 1);
    // With no user yet, both user and password come from the environment.
    if (params->proxy.proxyUser.empty()) {
        logPrintf("Using proxy authentication from env\n");
        params->proxy.proxyUser = user;
        params->proxy.proxyPassword = password;
    } else if (compareNoCase(params->proxy.proxyUser.c_str(), user.c_str()) == 0) {
        params->proxy.proxyPassword = password;
        if (params->flags.verbose)
            logPrintf("Updating proxy credentials\n");
    }
}
