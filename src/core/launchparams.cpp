/*
 * Holds the process's single launcher state record and derives site addresses, the runtime root
 * and the session to reuse from its fields. getLaunchParams builds the record on first use, and
 * cleanupLaunchParams restores terminal attributes saved for a password prompt. The URL builders
 * prefer a site URL named by the launch over the scheme, host and port fields.
 */
#include "core/launchparams.h"

#include <cstdlib>
#include <termios.h>
#include <unistd.h>

#include "core/process.h"
#include "core/texthelpers.h"

LaunchParams& getLaunchParams()
{
    // Allocated once and never deleted, so the record is never destroyed, even at exit.
    static LaunchParams* params = new LaunchParams();
    return *params;
}

void resetPlatformStrings(LaunchParams& params)
{
    params.launch.platform = "linux-x64";
    params.launch.launcherPlatform = "linux-x64";
}

void cleanupLaunchParams(LaunchParams& params)
{
    if (params.terminal.terminalSaved) {
        // The flag is cleared before restoring, so a second call does nothing.
        params.terminal.terminalSaved = 0;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &params.terminal.savedTerminal);
    }
}

bool isSecureLaunch(const LaunchParams& params)
{
    // Secure modes 2 and 3 count as secure; the default mode 1 does not.
    return params.site.secureScheme || params.storage.secureMode == 2 || params.storage.secureMode == 3;
}

std::string getRuntimeRoot(const LaunchParams& params)
{
    if (isSecureLaunch(params))
        return params.storage.installDir;
    return params.storage.binaryStorageFolder;
}

std::string getServerAddress(const LaunchParams& params, PortPart portPart)
{
    // An empty or non-numeric port parses as 0, which kAlways shows as ":0".
    const int port = static_cast<int>(std::strtoul(params.site.serverPort.c_str(), nullptr, 10));
    std::string address = params.site.serverScheme + "://" + params.site.serverHost;
    if (portPart == PortPart::kAlways)
        appendFormat(address, ":%d", port);
    else
        address += portSuffix(port);
    return address;
}

std::string getServerBaseUrl(const LaunchParams& params, Flag bare)
{
    if (!params.site.siteUrl.empty())
        return params.site.siteUrl;
    const std::string address = getServerAddress(params, PortPart::kAlways);
    if (bare)
        return address;
    return address + (params.site.zemuiPath ? "/zemui" : "/zem");
}

std::string getServerApiUrl(const LaunchParams& params, const std::string& path, PortPart portPart)
{
    if (!params.site.siteUrl.empty())
        return params.site.siteUrl + "/api/" + path;
    return getServerAddress(params, portPart) + "/zem/api/" + path;
}

bool meetsEncodingGate(const LaunchParams& params)
{
    // With no required version the gate is met; otherwise the required version must not be below
    // encodingGateVersion, so 12.0.2 passes and 12.0.1 does not.
    return params.versions.requiredVersion.text.empty() ||
           !(params.versions.requiredVersion < params.versions.encodingGateVersion);
}

std::string getReuseSessionId(const LaunchParams& params)
{
    // A chosen shared session wins over a chosen suspended one, and either wins over the plain
    // session id.
    if (!params.selections.chosenSharedSession.id.empty())
        return params.selections.chosenSharedSession.id;
    if (!params.selections.chosenSuspendedSession.id.empty())
        return params.selections.chosenSuspendedSession.id;
    return params.selections.sessionId;
}
