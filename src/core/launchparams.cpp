#include "core/launchparams.h"

#include <cstdlib>
#include <curl/curl.h>
#include <unistd.h>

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
    if (params.httpGlobalInitDone) {
        curl_global_cleanup();
        params.httpGlobalInitDone = 0;
    }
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

std::string getServerBaseUrl(const LaunchParams& params, Flag bare)
{
    if (!params.siteUrl.empty())
        return params.siteUrl;
    const int port = static_cast<int>(std::strtoul(params.serverPort.c_str(), nullptr, 10));
    std::string url;
    if (bare)
        formatString(url, "%s://%s:%d", params.serverScheme.c_str(), params.serverHost.c_str(), port);
    else
        formatString(url, "%s://%s:%d%s", params.serverScheme.c_str(), params.serverHost.c_str(), port,
                     params.zemuiPath ? "/zemui" : "/zem");
    return url;
}

std::string getReuseSessionId(const LaunchParams& params)
{
    if (!params.chosenSharedSession.id.empty())
        return params.chosenSharedSession.id;
    if (!params.chosenSuspendedSession.id.empty())
        return params.chosenSuspendedSession.id;
    return params.sessionId;
}
