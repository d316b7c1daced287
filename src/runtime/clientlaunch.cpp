#include "runtime/clientlaunch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/launchparams.h"
#include "core/log.h"
#include "core/process.h"
#include "core/texthelpers.h"
#include "runtime/clientproxy.h"
#include "runtime/manifest.h"
#include "server/events.h"

namespace {

void logArguments(const std::vector<std::string>& argv)
{
    for (size_t i = 0; i < argv.size(); ++i)
        logDebug("Argv[%d] = %s\n", static_cast<int>(i), argv[i].c_str());
}

}  // namespace

std::string decodeClientArguments(const LaunchParams& params)
{
    if (params.launch.clientArguments.size() > INT_MAX)
        return std::string();
    int length = 0;
    // Decoding needs no handle.
    char* decoded = curl_easy_unescape(nullptr, params.launch.clientArguments.c_str(),
                                       static_cast<int>(params.launch.clientArguments.size()), &length);
    if (decoded == nullptr)
        return std::string();
    std::string text(decoded, static_cast<size_t>(length));
    curl_free(decoded);
    return text;
}

Outcome launchClient(LaunchParams* params, const RuntimeManifest& manifest)
{
    if (params == nullptr)
        return goesOn();
    const std::string clientPath = manifest.getPackageDir() + manifest.getLaunchName();
    const std::string workingFolder = manifest.getConfigDir();
    if (chdir(workingFolder.c_str()) != 0)
        logPrintf("Cannot change to config directory %s\n", workingFolder.c_str());
    logDebug("Launch %s\n", clientPath.c_str());
    const std::string arguments = decodeClientArguments(*params);
    exportClientProxyEnvironment(*params);

    const std::vector<std::string> argv = splitArgv(clientPath, arguments);
    logArguments(argv);
    ProgramStart how;
    how.execFailureStatus = 255;
    int execError = 0;
    const pid_t child = startProgram(argv, how, execError);
    if (child < 0) {
        perror("Error: fork() failed");
        return endsWith(2);
    }
    if (execError > 0) {
        waitpid(child, nullptr, 0);
        Outcome failed = withEvent(endsWith(255), kEventEndLaunchError, execError);
        formatString(failed.logText, "Error zemc did not start. status = %d\n%s cannot be executed: %s\n", -1,
                     clientPath.c_str(), strerror(execError));
        return failed;
    }
    Outcome started = endsWith(0);
    formatString(started.logText, "Zemlauncher finished. exit status = %d\n", -1);
    if (params->flags.launchRequested)
        started = withEvent(started, kEventEndLaunchSuccess, -1);
    return started;
}
