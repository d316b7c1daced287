#include "core/run/handover.h"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/files.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/process.h"
#include "core/run/executor.h"
#include "core/run/outcomereport.h"
#include "core/texthelpers.h"
#include "runtime/cachecleaning.h"
#include "runtime/clientlaunch.h"
#include "runtime/launcherpackages.h"
#include "runtime/folderowner.h"
#include "runtime/lockholder.h"
#include "runtime/manifest.h"
#include "runtime/privatefolder.h"
#include "runtime/workingfolder.h"

const char kRunFolderVariable[] = "ZEMLAUNCHER_RUNFOLDER";

namespace {

constexpr int kFinalCheckFailedStatus = 13;
constexpr int kExecFailedStatus = 1;
constexpr int kUnusableFolderStatus = 2;

// The folder the run goes back to after the hand-over, held open: its path may lead elsewhere by then.
struct SavedFolder {
    std::string path;
    int descriptor = -1;

    SavedFolder() : path(currentFolder()), descriptor(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~SavedFolder()
    {
        if (descriptor >= 0)
            close(descriptor);
    }
    SavedFolder(const SavedFolder&) = delete;
    SavedFolder& operator=(const SavedFolder&) = delete;

    void returnTo() const
    {
        if (fchdir(descriptor) != 0)
            logPrintf("Cannot change to directory %s\n", path.c_str());
    }
};

// The cached launcher's working folder, below the config folder.
std::string workingFolderName(const RuntimeManifest& manifest)
{
    std::string folder = manifest.getCacheFolderName();
    const std::string launchName = manifest.getLaunchName();
    const size_t slash = launchName.find('/');
    if (slash != std::string::npos)
        folder += "/" + launchName.substr(0, slash);
    return folder;
}

// Enters the cached launcher's working folder as the client's is entered: checked, never through a
// link. One that is missing or refused leaves the run in its own folder.
void enterWorkingFolder(const LaunchParams& params, const RuntimeManifest& manifest)
{
    const std::string name = workingFolderName(manifest);
    const std::string path = params.storage.configFolder + name;
    FolderCheck check;
    const int folder = openConfigSubfolder(params, name, false, check);
    if (folder < 0 || fchdir(folder) != 0)
        logPrintf("Cannot change to directory %s\n", path.c_str());
    if (folder >= 0)
        close(folder);
    else if (check.verdict != FolderVerdict::kUsable)
        logMessage(folderRefusalMessage(path, check, FolderOrigin::kConfigFolder));
}

// The launcher starts in its working folder: the run's own folder is named to it, where the run's
// relative paths are taken. The name is taken away again, so that no other program inherits it.
pid_t startHandedOverLauncher(const LaunchParams& params, const std::vector<std::string>& arguments, int& execError)
{
    ProgramStart how;
    how.execFailureStatus = kExecFailedStatus;
    if (!params.storage.runFolder.empty())
        setenv(kRunFolderVariable, params.storage.runFolder.c_str(), 1);
    const pid_t child = startProgram(arguments, how, execError);
    unsetenv(kRunFolderVariable);
    return child;
}

int waitForLauncher(pid_t child)
{
    int waitStatus = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &waitStatus, 0);
    } while (waited < 0 && errno == EINTR);
    const int status = waited < 0 ? errno : childStatus(waitStatus);
    logPrintf("Zemlauncher finished. exit status = %d (%x)\n", status, static_cast<unsigned>(waitStatus));
    return status;
}

int endHandOver(LaunchParams& params, const Outcome& end)
{
    if (params.launch.action == kActionCleanup)
        cleanupCache(&params, true);
    return endRun(params, end);
}

}  // namespace

int childStatus(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    return WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
}

std::vector<std::string> handOverArguments(const LaunchParams& params, int argc, char** argv)
{
    if (params.flags.launchRequested) {
        std::string url = params.site.serverUrl;
        replaceAll(url, " ", "%20");
        return {"--" + url};
    }
    std::vector<std::string> arguments{"--"};
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

int handOver(LaunchParams& params, LauncherCheck& check, int argc, char** argv, int& status)
{
    // Held from the final check until the launcher ends, so that no run replaces or cleans it.
    FileLock inUse;
    FolderCheck folder;
    const std::string cacheDir = getLauncherCacheDir(params);
    const int inPlace = lockFolderInUse(cacheDir, inUse, folder);
    if (inPlace == EPERM || inPlace == EWOULDBLOCK) {
        const Message version = formatMessage("launcher version %s", params.versions.requiredVersion.text.c_str());
        const Message message = inPlace == EPERM ? folderRefusalMessage(cacheDir, folder)
                                                 : heldFolderText(cacheDir, version, inUse.holder);
        status = endRun(params, endsWithMessage(kUnusableFolderStatus, message, Severity::kError, BoxRule::kAlways));
        return 0;
    }
    // Only a folder itself is run from, never what a link in its place points to.
    if (inPlace != 0) {
        logPrintf("Cache launch failure %s: %s.\n", cacheDir.c_str(), strerror(inPlace));
        status = endHandOver(params, endsWith(kFinalCheckFailedStatus));
        return 0;
    }
    // The check runs on the files that are about to be executed, whatever passed before.
    forgetVerifiedLauncher(check);
    Message reason;
    if (verifyLauncherPackage(&params, check, &reason) != 0) {
        logMessage("Cache launch failure " + reason + ".\n");
        status = endHandOver(params, endsWith(kFinalCheckFailedStatus));
        return 0;
    }
    const RuntimeManifest& manifest = check.launcherXml;
    std::vector<std::string> arguments{manifest.getPackageDir() + manifest.getLaunchName()};
    for (std::string& argument : handOverArguments(params, argc, argv))
        arguments.push_back(std::move(argument));
    const SavedFolder savedFolder;
    enterWorkingFolder(params, manifest);
    if (const Outcome permissions = ensureExecutablePermissions(params, check); permissions.ends) {
        savedFolder.returnTo();
        status = endRun(params, permissions);
        return 0;
    }
    logDebug("Launch %s\n", arguments[0].c_str());
    for (size_t i = 0; i < arguments.size(); ++i)
        logDebug("Argv[%d] = %s\n", static_cast<int>(i), arguments[i].c_str());
    int execError = 0;
    const pid_t child = startHandedOverLauncher(params, arguments, execError);
    if (child < 0) {
        perror("Error: fork() failed");
        logPrintf("Error: fork() failed.  Launch of process is not possible at this time.\n");
        savedFolder.returnTo();
        return 1;
    }
    if (execError != 0)
        logPrintf("Error zemlauncher did not start. status = %d\n", -1);
    const int launcherStatus = waitForLauncher(child);
    inUse.release();
    savedFolder.returnTo();
    Outcome end = endsWith(launcherStatus);
    // Shown as a client that cannot be executed is: nothing else would tell the user.
    if (execError > 0)
        end = endsWithMessage(launcherStatus, execFailureMessage("launcher", arguments[0], execError), Severity::kError,
                              BoxRule::kAlways);
    status = endHandOver(params, end);
    return 0;
}
