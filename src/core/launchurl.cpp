/*
 * Turns a launch URL into launcher state. The text is parsed, its action path picks the action and
 * what that action needs, and then the credential items, the site address, the credential origin
 * and the proxies are written into LaunchParams. readLaunchUrl only fills fields and a
 * LaunchUrlReading. announceLaunchUrl then acts on that reading by logging HTTPS settings and
 * printing a masked summary, and initFromLaunchUrl runs both after resetting the platform strings.
 * setServerUrl and the default-port helpers also set the site address outside a launch URL.
 */
#include "core/launchurl.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/actioncodes.h"
#include "core/launchparams.h"
#include "core/launchurlparse.h"
#include "core/log.h"
#include "core/masking.h"
#include "core/terminaltext.h"
#include "core/texthelpers.h"
#include "core/transferpolicies.h"
#include "core/urlparts.h"
#include "core/versionnumber.h"

namespace {

bool isPath(const std::string& path, const char* word)
{
    // Matches the word with or without one leading slash: "launch" and "/launch" match, "//launch"
    // does not.
    return path == word || path == std::string("/") + word;
}

std::string tlsMarkerFor(const std::string& scheme)
{
    // The marker is "s" for https in any letter case and "h" for every other scheme.
    return compareNoCase(scheme.c_str(), "https") == 0 ? "s" : "h";
}

int applyVerifyPath(LaunchParams& params, LaunchUrlReading& reading)
{
    const LaunchUrlParams& parsed = params.urlParams;
    // A bare verify accepts the URL only when it names a protocol; the shortcut subaction is
    // accepted and reaches the site even without one.
    if (parsed.subaction.empty()) {
        params.launch.action = kActionVerify;
        params.launch.joinedArguments = parsed.extraParams;
        if (parsed.protocol.empty())
            return 0;
    } else if (parsed.subaction == "shortcut") {
        params.launch.action = kActionCreateShortcut;
        params.selections.profileId = parsed.profileIdParam;
        params.launch.joinedArguments = parsed.extraParams;
    } else {
        // An unknown subaction is logged and refuses the URL, and the action is left as it was.
        logPrintf("Unknown verify subaction %s", parsed.subaction.c_str());
        return 0;
    }
    reading.reachesSite = true;
    return 1;
}

int applyChooserPath(LaunchParams& params, LaunchUrlReading& reading, int32_t action)
{
    const LaunchUrlParams& parsed = params.urlParams;
    params.launch.action = action;
    params.selections.urlSelectProfileId = parsed.profileIdParam;
    params.selections.urlSelectSessionId = parsed.sessionIdParam;
    params.launch.joinedArguments = parsed.extraParams;
    // Without a profile id, the chooser action and ids stay written but the URL is refused.
    if (parsed.profileIdParam.empty())
        return 0;
    reading.reachesSite = true;
    return 1;
}

int applyUnknownPath(LaunchParams& params, const std::string& url)
{
    // Start-up tries every command line as a launch URL first: options are never one.
    if (!url.empty() && url.front() == '-')
        return 0;
    // Any other path word keeps the extra parameters. A forwarded run then marks the action
    // unknown and refuses the URL, while a direct run accepts it without setting an action.
    params.launch.joinedArguments = params.urlParams.extraParams;
    if (params.flags.forwarded) {
        params.launch.action = kActionUnknown;
        return 0;
    }
    return 1;
}

// Each path word with its action code and what it needs; 0 refuses the URL.
int applyActionPath(LaunchParams& params, LaunchUrlReading& reading, const std::string& url)
{
    const LaunchUrlParams& parsed = params.urlParams;
    if (isPath(parsed.actionPath, "launch")) {
        params.launch.action = kActionUrlLaunch;
        // A launch needs param1 and a protocol; the expected manifest MD5 is the first piece of
        // param2, or empty when param2 has no pieces.
        if (parsed.param1.empty())
            return 0;
        params.launch.expectedManifestMd5 = parsed.param2Pieces.empty() ? std::string() : parsed.param2Pieces.front();
        params.launch.runtimeName = parsed.requiresParam;
        params.launch.joinedArguments = parsed.extraParams;
        if (parsed.protocol.empty())
            return 0;
        reading.reachesSite = true;
        return 1;
    }
    if (isPath(parsed.actionPath, "verify"))
        return applyVerifyPath(params, reading);
    if (isPath(parsed.actionPath, "cleanup")) {
        params.launch.action = kActionCleanup;
        params.launch.joinedArguments = parsed.extraParams;
        // Cleanup needs a protocol but does not set reachesSite, so no HTTPS settings are logged
        // for it.
        return parsed.protocol.empty() ? 0 : 1;
    }
    if (isPath(parsed.actionPath, "selectnode"))
        return applyChooserPath(params, reading, kActionSelectNode);
    if (isPath(parsed.actionPath, "selectnodegroup"))
        return applyChooserPath(params, reading, kActionSelectNodeGroup);
    if (isPath(parsed.actionPath, "shortcut")) {
        params.launch.action = kActionCreateShortcut;
        params.selections.profileId = parsed.profileIdParam;
        params.launch.joinedArguments = parsed.extraParams;
        // A shortcut path is accepted even without a protocol or a profile id.
        return 1;
    }
    return applyUnknownPath(params, url);
}

void applyCredentialItems(LaunchParams& params)
{
    const LaunchUrlParams& parsed = params.urlParams;
    // The first protocol piece is the marker letter that applyServerAddress reads: S for https, D
    // for the /zemui path.
    params.site.tlsMarker = parsed.protocolPieces.empty() ? std::string() : parsed.protocolPieces.front();
    // A user name that is already set is kept; the other three items are always overwritten from
    // the URL.
    if (params.credentials.userName.empty())
        params.credentials.userName = getUrlCredentialParam(params, parsed);
    params.credentials.credentialItem2 = getUrlCredentialParam2(params, parsed);
    params.credentials.credentialItem3 = getUrlCredentialParam3(params, parsed);
    params.credentials.credentialItem4 = getUrlCredentialParam4(params, parsed);
    params.site.siteUrl = decodeServerUriParam(parsed);
}

std::string serverOrigin(const LaunchParams& params)
{
    // The port is always written out, so an empty server port reaches urlOrigin as ":0".
    return urlOrigin(getServerAddress(params, PortPart::kAlways));
}

// Events and downloads go to the site URL, so a web page could aim them at any protocol that
// libcurl speaks and at any local service: only http and https are accepted.
bool isWebSiteUrl(const std::string& siteUrl)
{
    // An empty site URL means none was named, and that is accepted.
    if (siteUrl.empty())
        return true;
    const std::string scheme = narrow(parseUrlParts(siteUrl).scheme);
    return compareNoCase(scheme.c_str(), "http") == 0 || compareNoCase(scheme.c_str(), "https") == 0;
}

void applyServerAddress(LaunchParams& params)
{
    // Without a site URL, the scheme and the /zemui path come from the marker letter and the port
    // from the URL; the host was already set in readLaunchUrl.
    if (params.site.siteUrl.empty()) {
        const std::string& letter = params.site.tlsMarker;
        params.site.serverScheme = compareNoCase(letter.c_str(), "S") == 0 ? "https" : "http";
        params.site.zemuiPath = compareNoCase(letter.c_str(), "D") == 0 ? 1 : 0;
        params.site.serverPort = params.urlParams.port;
    } else {
        const UrlParts site = parseUrlParts(params.site.siteUrl);
        params.site.serverScheme = narrow(site.scheme);
        params.site.serverHost = narrow(site.host);
        params.site.serverPort = narrow(site.port);
        params.site.tlsMarker = tlsMarkerFor(params.site.serverScheme);
        // One trailing slash is dropped, so that appending "/api/" gives no double slash.
        if (params.site.siteUrl.back() == '/')
            params.site.siteUrl.pop_back();
    }
    // When the port was defaulted, the parsed port is updated too, so the summary shows the same
    // port.
    if (applyDefaultServerPort(params))
        params.urlParams.port = params.site.serverPort;
}

void printSummary(const LaunchParams& params)
{
    const LaunchUrlParams& parsed = params.urlParams;
    // Any value may quote a secret of the run, and the site URL may carry a user part of its own.
    const auto shown = [&params](const std::string& value) { return maskSecrets(params, value); };
    std::string summary = "\n";
    // Without a site URL the summary shows scheme, host and port; with one, it shows only the site
    // URL, masked as a launch-URL value.
    if (params.site.siteUrl.empty())
        appendFormat(summary, "Protocol: %s\nHost: %s\nWebPort: %s\n", shown(parsed.scheme).c_str(),
                     shown(parsed.host).c_str(), shown(parsed.port).c_str());
    else
        appendFormat(summary, "SITE URL: %s\n", maskLaunchUrlValue(params, parsed.serverUriParam).c_str());
    appendFormat(summary, "Action: %s\nLauncherVersion: %s\nParam1: %s\nParam2: %s\nParamUnknown: %s\n\n",
                 shown(parsed.actionPath).c_str(), shown(parsed.version).c_str(), shown(parsed.param1).c_str(),
                 shown(parsed.param2).c_str(), shown(parsed.extraParams).c_str());
    // Every value comes from the launch URL, which any web page writes.
    printTerminalSafe(stdout, summary);
}

}  // namespace

int initFromLaunchUrl(LaunchParams& params, const std::string& url)
{
    resetPlatformStrings(params);
    const LaunchUrlReading reading = readLaunchUrl(params, url);
    announceLaunchUrl(params, reading);
    return reading.accepted;
}

LaunchUrlReading readLaunchUrl(LaunchParams& params, const std::string& url)
{
    LaunchUrlReading reading;
    // Reset first, so a URL without the D marker never keeps the /zemui path of an earlier URL.
    params.site.zemuiPath = 0;
    // An encoded ampersand separates query items like a plain one.
    std::string text = url;
    replaceAll(text, "%26", "&");
    params.urlParams = parseLaunchUrlParams(text);

    const LaunchUrlParams& parsed = params.urlParams;
    params.site.serverHost = parsed.host;
    params.site.serverUrl = url;
    // The rule of the site's answer: what is not written exactly as a version is no version.
    parseVersionNumber(params.versions.requiredVersion, isVersionText(parsed.version) ? parsed.version.c_str() : "");
    params.launch.clientArguments = parsed.param1;
    // Only the zemsr12 scheme, in any letter case, marks the launch secure.
    params.site.secureScheme = compareNoCase(parsed.scheme.c_str(), "zemsr12") == 0 ? 1 : 0;

    // A refusal here leaves all three reading fields unset, so announceLaunchUrl does nothing.
    if (!applyActionPath(params, reading, url))
        return reading;
    applyCredentialItems(params);
    if (!isWebSiteUrl(params.site.siteUrl)) {
        logPrintf("The site URL of the launch URL does not use http or https.\n");
        return reading;
    }
    applyServerAddress(params);
    // The browser's launch URL names the site; a launch URL from a site reply never moves it.
    if (params.site.credentialOrigin.empty())
        params.site.credentialOrigin = serverOrigin(params);
    params.launch.clientProxy = decodeProxyParam(parsed);
    params.proxy.urlLauncherProxy = decodeLauncherProxyParam(parsed);
    reading.accepted = 1;
    // A direct run with an unknown path word is accepted but names no action, so no summary is
    // printed for it.
    reading.namesAction = params.launch.action != kActionUnknown;
    return reading;
}

void announceLaunchUrl(const LaunchParams& params, const LaunchUrlReading& reading)
{
    // A URL refused for its site URL's scheme can still have reachesSite set, so its HTTPS
    // settings are logged while no summary is printed.
    if (reading.reachesSite)
        logHttpsSettings(params);
    if (reading.namesAction)
        printSummary(params);
}

void setServerUrl(LaunchParams& params, const std::string& url, const std::string& scheme,
                  const std::string& host, const std::string& port)
{
    params.site.zemuiPath = 0;
    params.site.serverUrl = url;
    // A given scheme or host replaces all three parts, the port included even when it is empty;
    // otherwise all three come from splitting the URL.
    if (!scheme.empty() || !host.empty()) {
        params.site.serverScheme = scheme;
        params.site.serverHost = host;
        params.site.serverPort = port;
    } else {
        const UrlParts parts = parseUrlParts(url);
        params.site.serverScheme = narrow(parts.scheme);
        params.site.serverHost = narrow(parts.host);
        params.site.serverPort = narrow(parts.port);
    }
    params.site.tlsMarker = tlsMarkerFor(params.site.serverScheme);
    // Unlike readLaunchUrl, this always moves the credential origin to the new server.
    params.site.credentialOrigin = serverOrigin(params);
}

bool defaultServerPort(const std::string& scheme, std::string& port)
{
    // A positive port is kept: "8080" returns false and nothing changes.
    if (!port.empty() && static_cast<int32_t>(std::strtoul(port.c_str(), nullptr, 10)) > 0)
        return false;
    if (compareNoCase(scheme.c_str(), "https") == 0)
        port = "443";
    // An empty or zero port that https did not replace becomes "80": scheme "http" with port ""
    // gives "80" and true.
    if (port.empty() || static_cast<uint32_t>(std::strtoul(port.c_str(), nullptr, 10)) == 0)
        port = "80";
    return true;
}

bool applyDefaultServerPort(LaunchParams& params)
{
    return defaultServerPort(params.site.serverScheme, params.site.serverPort);
}
