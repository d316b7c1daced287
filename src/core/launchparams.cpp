#include "core/launchparams.h"

#include <cstdlib>
#include <termios.h>
#include <unistd.h>

#include "core/process.h"
#include "core/texthelpers.h"

LaunchParams& getLaunchParams()
{
    static LaunchParams* params = new LaunchParams();
    return *params;
}

void resetPlatformStrings(LaunchParams& params)
{
    params.platform = "linux-x64";
    params.launcherPlatform = "linux-x64";
}

void cleanupLaunchParams(LaunchParams& params)
{
    if (params.terminalSaved) {
        params.terminalSaved = 0;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &params.savedTerminal);
    }
}

bool isSecureLaunch(const LaunchParams& params)
{
    return params.secureScheme || params.secureMode == 2 || params.secureMode == 3;
}

std::string getRuntimeRoot(const LaunchParams& params)
{
    if (isSecureLaunch(params))
        return params.installDir;
    return params.binaryStorageFolder;
}

std::string getServerAddress(const LaunchParams& params, PortPart portPart)
{
    const int port = static_cast<int>(std::strtoul(params.serverPort.c_str(), nullptr, 10));
    std::string address = params.serverScheme + "://" + params.serverHost;
    if (portPart == PortPart::kAlways)
        appendFormat(address, ":%d", port);
    else
        address += portSuffix(port);
    return address;
}

std::string getServerBaseUrl(const LaunchParams& params, Flag bare)
{
    if (!params.siteUrl.empty())
        return params.siteUrl;
    const std::string address = getServerAddress(params, PortPart::kAlways);
    if (bare)
        return address;
    return address + (params.zemuiPath ? "/zemui" : "/zem");
}

std::string getServerApiUrl(const LaunchParams& params, const std::string& path, PortPart portPart)
{
    if (!params.siteUrl.empty())
        return params.siteUrl + "/api/" + path;
    return getServerAddress(params, portPart) + "/zem/api/" + path;
}

bool meetsEncodingGate(const LaunchParams& params)
{
    return params.requiredVersion.text.empty() || !(params.requiredVersion < params.encodingGateVersion);
}

std::string getReuseSessionId(const LaunchParams& params)
{
    if (!params.chosenSharedSession.id.empty())
        return params.chosenSharedSession.id;
    if (!params.chosenSuspendedSession.id.empty())
        return params.chosenSuspendedSession.id;
    return params.sessionId;
}
