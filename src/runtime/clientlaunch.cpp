#include "runtime/clientlaunch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/launchparams.h"
#include "core/log.h"
#include "core/process.h"
#include "runtime/clientproxy.h"
#include "runtime/manifest.h"
#include "server/events.h"

namespace {

// The client gets standard input, output and error only; nothing else of the launcher's.
void closeOnExecAboveStandardStreams()
{
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return;
    while (const struct dirent* entry = readdir(folder)) {
        const int fd = atoi(entry->d_name);
        if (fd > 2)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    closedir(folder);
}

[[noreturn]] void becomeClient(const std::string& clientPath, const std::string& arguments, int statusPipe)
{
    setsid();
    closeOnExecAboveStandardStreams();
    std::vector<std::string> argv = splitArgv(clientPath, arguments);
    for (size_t i = 0; i < argv.size(); ++i)
        logDebug("Argv[%d] = %s\n", static_cast<int>(i), argv[i].c_str());
    std::vector<char*> pointers = argvPointers(argv);
    execv(clientPath.c_str(), pointers.data());
    // The parent learns of the failure through the pipe that a successful exec closes.
    const int error = errno;
    ssize_t ignored = write(statusPipe, &error, sizeof error);
    (void)ignored;
    _exit(255);
}

// The errno of a failed exec, or 0 once the pipe closed because the exec succeeded.
int waitForExec(int statusPipe)
{
    int error = 0;
    ssize_t n;
    do {
        n = read(statusPipe, &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(statusPipe);
    return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

void postLaunchEnd(LaunchParams& params, int eventType, int errorCode)
{
    ServerEvent event;
    event.eventType = eventType;
    event.errorCode = errorCode;
    postServerEvent(&params, event);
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
    if (execError != 0) {
        waitpid(child, nullptr, 0);
        logPrintf("Error zemc did not start. status = %d\n", -1);
        logPrintf("%s cannot be executed: %s\n", clientPath.c_str(), strerror(execError));
        postLaunchEnd(*params, kEventEndLaunchError, execError);
        exitLauncher(255);
    }
    logPrintf("Zemlauncher finished. exit status = %d\n", -1);
    if (params->launchRequested)
        postLaunchEnd(*params, kEventEndLaunchSuccess, -1);
    writeLogFooter();
    fflush(stdout);
    fflush(stderr);
    _exit(0);
}
