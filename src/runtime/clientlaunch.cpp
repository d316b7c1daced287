/*
 * Starts the client program of a runtime package and turns that start into an Outcome.
 * launchClient changes into the checked working folder through its descriptor, decodes the
 * percent-encoded client arguments with libcurl, exports the proxy environment, and splits the
 * arguments after the client path. It then starts the program, handing on the in-use folder
 * descriptor. A fork failure ends with 2, and an exec failure ends with 255 and a message that
 * names a noexec mount when one explains it. A started client ends with 0, plus a success event
 * when a launch was requested.
 */
#include "runtime/clientlaunch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/statvfs.h>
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

bool onNoexecMount(const std::string& path)
{
    struct statvfs mount {};
    // A failing statvfs counts as no noexec mount, so the advice is added only when the flag is
    // actually read and set.
    return statvfs(path.c_str(), &mount) == 0 && (mount.f_flag & ST_NOEXEC) != 0;
}

void logArguments(const std::vector<std::string>& argv)
{
    for (size_t i = 0; i < argv.size(); ++i)
        logDebug("Argv[%d] = %s\n", static_cast<int>(i), argv[i].c_str());
}

}  // namespace

// On a file system that runs no programs only the administrator can help, by moving the runtime.
Message execFailureMessage(const char* what, const std::string& path, int error)
{
    Message message =
        "The " + ownWords(what) + formatMessage(" %s cannot be executed: %s.\n", path.c_str(), strerror(error));
    // Only EACCES can come from a noexec mount, so other errors skip the statvfs call.
    if (error == EACCES && onNoexecMount(path))
        message += "Its folder lies on a file system mounted with noexec, where no program may run. Your "
                   "administrator can move the runtime to another folder with the BinaryStorageFolder policy.\n";
    return message;
}

std::string decodeClientArguments(const LaunchParams& params)
{
    // curl_easy_unescape takes an int length, so longer text is not decoded, and the client then
    // gets no arguments.
    if (params.launch.clientArguments.size() > INT_MAX)
        return std::string();
    int length = 0;
    // Decoding needs no handle.
    char* decoded = curl_easy_unescape(nullptr, params.launch.clientArguments.c_str(),
                                       static_cast<int>(params.launch.clientArguments.size()), &length);
    if (decoded == nullptr)
        return std::string();
    // Built with the returned length, so a decoded %00 stays inside the string instead of ending
    // it.
    std::string text(decoded, static_cast<size_t>(length));
    curl_free(decoded);
    return text;
}

Outcome launchClient(LaunchParams* params, const RuntimeManifest& manifest, int workingFolder, int folderInUse)
{
    if (params == nullptr)
        return goesOn();
    // Absolute, as start-up made every folder: after the change of folder a relative path would
    // name a file in the working folder.
    const std::string clientPath = manifest.getPackageDir() + manifest.getLaunchName();
    // The folder that was checked, not whatever its path leads to now.
    if (fchdir(workingFolder) != 0)
        logPrintf("Cannot change to config directory %s\n", manifest.getConfigDir().c_str());
    logDebug("Launch %s\n", clientPath.c_str());
    const std::string arguments = decodeClientArguments(*params);
    exportClientProxyEnvironment(*params);

    const std::vector<std::string> argv = splitArgv(clientPath, arguments);
    logArguments(argv);
    ProgramStart how;
    how.execFailureStatus = 255;
    // The in-use folder descriptor is handed to the client, so it stays open for the client's
    // lifetime and not only for this process's.
    how.inheritedDescriptor = folderInUse;
    int execError = 0;
    const pid_t child = startProgram(argv, how, execError);
    if (child < 0) {
        perror("Error: fork() failed");
        return endsWith(2);
    }
    // A positive execError means the fork succeeded but exec failed. The child is reaped before
    // the message is built.
    if (execError > 0) {
        waitpid(child, nullptr, 0);
        const Message message = execFailureMessage("client", clientPath, execError);
        Outcome failed = endsWithMessage(255, message, Severity::kError, BoxRule::kAlways);
        failed.logText = formatMessage("Error zemc did not start. status = %d\n", -1) + message;
        return withEvent(failed, kEventEndLaunchError, execError);
    }
    Outcome started = endsWith(0);
    started.logText = formatMessage("Zemlauncher finished. exit status = %d\n", -1);
    if (params->flags.launchRequested)
        started = withEvent(started, kEventEndLaunchSuccess, -1);
    return started;
}
