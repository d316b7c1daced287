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
#include "runtime/clientproxy.h"
#include "runtime/manifest.h"
#include "server/events.h"

namespace {

[[noreturn]] void becomeClient(const std::string& clientPath, const std::string& arguments, int statusPipe)
{
    setsid();
    closeOnExecAboveStandardStreams();
    std::vector<std::string> argv = splitArgv(clientPath, arguments);
    for (size_t i = 0; i < argv.size(); ++i)
        logDebug("Argv[%d] = %s\n", static_cast<int>(i), argv[i].c_str());
    std::vector<char*> pointers = argvPointers(argv);
    execv(clientPath.c_str(), pointers.data());
    reportExecFailure(statusPipe, 255);
}

}  // namespace

std::string decodeClientArguments(const LaunchParams& params)
{
    if (params.curl == nullptr || params.clientArguments.size() > INT_MAX)
        return std::string();
    int length = 0;
    char* decoded = curl_easy_unescape(params.curl, params.clientArguments.c_str(),
                                       static_cast<int>(params.clientArguments.size()), &length);
    if (decoded == nullptr)
        return std::string();
    std::string text(decoded, static_cast<size_t>(length));
    curl_free(decoded);
    return text;
}

void launchClient(LaunchParams* params)
{
    if (params == nullptr)
        return;
    const RuntimeManifest& manifest = getRuntimeManifest();
    const std::string clientPath = manifest.getPackageDir() + manifest.getLaunchName();
    const std::string workingFolder = manifest.getConfigDir();
    if (chdir(workingFolder.c_str()) != 0)
        logPrintf("Cannot change to config directory %s\n", workingFolder.c_str());
    logDebug("Launch %s\n", clientPath.c_str());
    const std::string arguments = decodeClientArguments(*params);
    exportClientProxyEnvironment(*params);

    int statusPipe[2];
    if (pipe2(statusPipe, O_CLOEXEC) != 0) {
        perror("Error: pipe() failed");
        exitLauncher(2);
    }
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child < 0) {
        perror("Error: fork() failed");
        exitLauncher(2);
    }
    if (child == 0)
        becomeClient(clientPath, arguments, statusPipe[1]);
    close(statusPipe[1]);
    const int execError = waitForExec(statusPipe[0]);
    if (execError > 0) {
        waitpid(child, nullptr, 0);
        logPrintf("Error zemc did not start. status = %d\n", -1);
        logPrintf("%s cannot be executed: %s\n", clientPath.c_str(), strerror(execError));
        postLaunchEvent(*params, kEventEndLaunchError, execError);
        exitLauncher(255);
    }
    logPrintf("Zemlauncher finished. exit status = %d\n", -1);
    if (params->launchRequested)
        postLaunchEvent(*params, kEventEndLaunchSuccess, -1);
    writeLogFooter();
    fflush(stdout);
    fflush(stderr);
    _exit(0);
}
