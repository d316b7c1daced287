#include "runtime/sessionstart.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/interaction.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/masking.h"
#include "core/terminalprompt.h"
#include "core/terminaltext.h"
#include "core/texthelpers.h"
#include "runtime/clientlaunch.h"
#include "runtime/downloads.h"
#include "runtime/extractiondigests.h"
#include "runtime/folderowner.h"
#include "runtime/launcherpackages.h"
#include "runtime/lockholder.h"
#include "runtime/manifest.h"
#include "runtime/packagefile.h"
#include "runtime/packagelock.h"
#include "runtime/pathnames.h"
#include "runtime/privatefolder.h"
#include "runtime/securechecks.h"
#include "runtime/storagefolders.h"
#include "runtime/workingfolder.h"
#include "runtime/writefailure.h"
#include "runtime/zipreader.h"
#include "server/events.h"

namespace {

const char kStorageMessage[] =
    "Unable to start session without Binary Storage folder.  Missing local ZEM Client runtime.";
constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;
constexpr int kFailedStatus = 2;
constexpr int kNotTrustedEventCode = 1223;
constexpr int kInvalidEventCode = 13;
constexpr int kInvalidStatus = 13;
constexpr int kUntrustedStatus = 5;
constexpr int kRefusedUrlStatus = 87;
// Another user's manifest ends the run as a download that could not replace it would: with the
// errno of that refusal as its status and a download's result for a target it cannot write as
// the event's code.
constexpr int kOtherUsersManifestStatus = EPERM;
constexpr int kNotReplaceableEventCode = 23;

Outcome failLaunch(int eventCode, Severity severity, const Message& message, int status)
{
    return withEvent(endsWithMessage(status, message, severity, BoxRule::kAlways), kEventEndLaunchError, eventCode);
}

// The runtime name becomes a file name in the cache and in the URL: one plain component only.
Outcome refuseUnsafeRuntimeName(const LaunchParams& params)
{
    if (isSafePathComponent(params.launch.runtimeName))
        return goesOn();
    // Shown as the log shows it: the launch URL may repeat one of its own secrets there.
    const std::string shownName = maskSecrets(params, params.launch.runtimeName);
    return failLaunch(kRefusedUrlStatus, Severity::kError,
                      formatMessage("The launch URL names the runtime \"%s\", which is not accepted: a runtime name "
                                    "is made of letters, digits, \".\", \"_\" and \"-\".\n",
                                    shownName.c_str()),
                      kRefusedUrlStatus);
}

// The client's working folder, then the client itself: the end of a launching run. `folderInUse`
// (which may hold nothing) goes to the client, which holds the runtime folder from then on; until
// its very end (the events it still posts) the run holds it as its client does.
Outcome startClientFromRuntime(LaunchParams& params, const RuntimeManifest& manifest, FileLock& folderInUse)
{
    int workingFolder = -1;
    if (Outcome outcome = createConfigWorkingDir(params, manifest, workingFolder); outcome.ends)
        return outcome;
    Outcome outcome = launchClient(&params, manifest, workingFolder, folderInUse.descriptor);
    close(workingFolder);
    folderInUse.keepUntilExit();
    return outcome;
}

// A folder that another user can change may change after any check: it is never used.
Outcome refuseFolder(const std::string& path, const FolderCheck& check)
{
    return failLaunch(kFailedStatus, Severity::kError, folderRefusalMessage(path, check), kFailedStatus);
}

Outcome checkRuntimeRoot(const LaunchParams& params)
{
    const std::string root = getRuntimeRoot(params);
    FolderCheck check;
    return passesOwnershipRule(root, FolderRole::kRoot, check) ? goesOn() : refuseFolder(root, check);
}

// A runtime folder that another process (`holder`) holds is never replaced under it, and this run
// does not wait: a client may run for days.
Outcome failRuntimeInUse(const LaunchParams& params, const std::string& folder, const Message& holder)
{
    const Message message =
        heldFolderText(folder, formatMessage("runtime %s", params.launch.runtimeName.c_str()), holder);
    return failLaunch(kFailedStatus, Severity::kError, message, kFailedStatus);
}

// A secure launch runs only what is installed and checked; it never downloads. The installed folder
// is held from before its files are checked until its client runs, as a cached one is.
Outcome startSecureSession(LaunchParams& params, RuntimeManifest& manifest, const std::string& manifestPath)
{
    Message message;
    if (const int result = checkRuntimeXml(params, manifest, manifestPath, message); result != 0)
        return failLaunch(result, Severity::kWarning, message, result);
    std::string packageDir = manifest.getPackageDir();
    packageDir.pop_back();
    FileLock inUse;
    FolderCheck check;
    // The installed folder is every user's and nothing replaces it under a client: a hold that
    // another user may take on it must not stop the launch.
    if (lockFolderInUse(packageDir, inUse, check) == EPERM)
        return refuseFolder(packageDir, check);
    if (const int result = checkRuntimeZip(params, manifest, message); result != 0)
        return failLaunch(result, Severity::kWarning, message, result);
    return startClientFromRuntime(params, manifest, inUse);
}

// A download that could not write says which folder and why, or which file of another user's it
// could not replace, after its own first line.
Message withWriteFailure(const LaunchParams& params, const Message& message, const DownloadStatus& status,
                         const std::string& target)
{
    return message + downloadWriteFailureText(getRuntimeRoot(params), target, status.systemError);
}

// Another user's manifest or package under the name this run reads: never read, and nothing is
// fetched in its place, since no run of this user's could replace it.
Outcome refuseOtherUsersFile(const std::string& path, uid_t owner, int status)
{
    return failLaunch(kNotReplaceableEventCode, Severity::kError, otherUsersFileText(path, owner), status);
}

// One of this run's locks on the cache: the runtime's, then the package's.
struct RunLock {
    std::string path;
    FileLock lock;
    // Set when the lock was let go while a person was asked something since it was taken: what it
    // kept as it was may have changed meanwhile.
    bool letGo = false;
    // How taking it back after the person's answer ended.
    Outcome retaken;
    // The runtime folder this run holds in use, let go with the package's lock.
    FileLock* folderInUse = nullptr;
};

// Takes the lock at `lockPath` into `held`; defined below, beside the steps that take it first.
Outcome lockRuntime(const LaunchParams& params, const std::string& lockPath, RunLock& held);

// The lock let go while the user is asked for proxy credentials and taken back after the answer;
// `stillWanted` then tells whether the download is still needed.
LockAroundPrompt letGoAroundPrompt(const LaunchParams& params, RunLock& held,
                                   std::function<bool()> stillWanted = [] { return true; })
{
    return LockAroundPrompt{[&held] {
                                held.lock.release();
                                if (held.folderInUse != nullptr)
                                    held.folderInUse->release();
                            },
                            [&params, &held, stillWanted] {
                                held.retaken = lockRuntime(params, held.path, held);
                                held.letGo = true;
                                return !held.retaken.ends && stillWanted();
                            }};
}

Outcome failManifestDownload(const LaunchParams& params, const std::string& manifestPath, const std::string& url,
                             const std::string& bareUrl, int result, const DownloadStatus& status, int exitStatus)
{
    const Message message = formatMessage("Fail to download XML file! [%s, %s] Error code: %d\n",
                                          maskPackageUrl(url).c_str(), maskPackageUrl(bareUrl).c_str(), result);
    return failLaunch(result, Severity::kError, withWriteFailure(params, message, status, manifestPath), exitStatus);
}

Outcome downloadManifest(LaunchParams& params, const std::string& manifestPath, RunLock& held)
{
    const std::string fileName = params.launch.runtimeName + ".xml";
    const std::string url = buildPackageUrl(params, 0, fileName);
    const std::string bareUrl = buildPackageUrl(params, 1, fileName);
    DownloadStatus status;
    const LockAroundPrompt heldLock = letGoAroundPrompt(params, held);
    const int result = downloadFile(params, url, manifestPath, status, kManifestSizeLimit, nullptr, &heldLock);
    if (held.retaken.ends)
        return held.retaken;
    if (status.code == kDownloadTargetNotWritable)
        return failManifestDownload(params, manifestPath, url, bareUrl, result, status, downloadFailureStatus(status));
    // A manifest that never arrived is a failed download, not a question of trust.
    if (result != 0 || !fileExists(manifestPath.c_str()))
        return failManifestDownload(params, manifestPath, url, bareUrl, result, status, kFailedStatus);
    return goesOn();
}

Outcome refuseSignedManifest(const std::string& bareSite)
{
    const Message message =
        formatMessage("This Vastrel Korvane Session will not launch. The runtime manifest from site %s failed the "
                      "Kestrow signature check and it is not safe for this launch to continue.",
                      bareSite.c_str());
    Outcome outcome = endsWithMessage(kUntrustedStatus, message, Severity::kWarning, BoxRule::kAlways);
    outcome.logText = "\n" + message + "\n";
    outcome.logAfterBox = true;
    return outcome;
}

// A window or a terminal to ask in.
bool canAskUser(const LaunchParams& params)
{
    return interaction().canShowDialogs(&params) || isatty(STDIN_FILENO) != 0;
}

// A dialog when one can be shown, else the terminal when there is one; without either the
// answer is No, so nothing unchecked runs unasked.
int askTrustQuestion(LaunchParams& params, const Message& question)
{
    if (interaction().canShowDialogs(&params) || isatty(STDIN_FILENO) == 0)
        return interaction().askTrustQuestion(params, question);
    printMessage(stderr, "\n" + question + "\n");
    const std::string answer = promptTerminalLine(params, "Continue the launch? (y/n): ", 0);
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y') ? kAnswerYes : kAnswerNo;
}

// An unsigned manifest goes on only when the user trusts the site.
Outcome askTrustInSite(LaunchParams& params, const std::string& bareSite)
{
    const Message question =
        formatMessage("This Vastrel Korvane Session has an old manifest format that is not secure.\n\nIf you trust "
                      "the site %s, then you can continue to launch using it otherwise press No to abort the launch.",
                      bareSite.c_str());
    if (askTrustQuestion(params, question) == kAnswerYes) {
        logPrintf("User decided to launch by trusting site %s\n", bareSite.c_str());
        return goesOn();
    }
    // Where nobody could answer, the No was the launcher's: the run says so, not that a user decided.
    if (!canAskUser(params)) {
        const Message refusal = formatMessage(
            "There is neither a terminal nor a window to ask whether to trust the site %s, so the launch was refused.\n",
            bareSite.c_str());
        return withEvent(endsWithMessage(kUntrustedStatus, refusal, Severity::kWarning, BoxRule::kAlways),
                         kEventEndLaunchError, kNotTrustedEventCode);
    }
    Outcome outcome = withEvent(endsWith(kUntrustedStatus), kEventEndLaunchError, kNotTrustedEventCode);
    outcome.logText = formatMessage("User decided to exit launch by not trusting site %s\n", bareSite.c_str());
    return outcome;
}

// Loads the manifest at its place in the cache; `loaded` is the load's result.
Outcome loadManifest(LaunchParams& params, RuntimeManifest& manifest, const std::string& manifestPath, int& loaded)
{
    loaded = manifest.load(params, manifestPath);
    printManifestDocumentError(params, manifest);
    if (manifest.otherUsersOwner)
        return refuseOtherUsersFile(manifestPath, *manifest.otherUsersOwner, kOtherUsersManifestStatus);
    return goesOn();
}

// The cached manifest when it passes its check, else a fresh one; `loaded` tells whether the
// last one read loaded at all, `valid` whether it passed.
Outcome fetchValidManifest(LaunchParams& params, RuntimeManifest& manifest, const std::string& manifestPath,
                           RunLock& held, int& loaded, bool& valid)
{
    valid = false;
    if (fileExists(manifestPath.c_str())) {
        if (Outcome outcome = loadManifest(params, manifest, manifestPath, loaded); outcome.ends)
            return outcome;
        valid = loaded == 0 && manifest.verify(params);
    }
    if (valid)
        return goesOn();
    if (Outcome outcome = downloadManifest(params, manifestPath, held); outcome.ends)
        return outcome;
    if (Outcome outcome = loadManifest(params, manifest, manifestPath, loaded); outcome.ends)
        return outcome;
    valid = loaded == 0 && manifest.verify(params);
    return goesOn();
}

// The manifest checked and held in memory; `askTrust` when the user is to decide whether to go on.
Outcome obtainManifest(LaunchParams& params, RuntimeManifest& manifest, const std::string& manifestPath, RunLock& held,
                       bool& askTrust)
{
    int loaded = 0;
    bool valid = false;
    if (Outcome outcome = fetchValidManifest(params, manifest, manifestPath, held, loaded, valid); outcome.ends)
        return outcome;
    // The digest that vouches for an old-format manifest comes with the same launch URL as the
    // site, so any page could serve a program of its own: the user decides.
    askTrust = valid && manifest.formatVersion == nullptr;
    if (valid)
        return goesOn();
    const Message failure = formatMessage("Fail to load a valid manifest %s for runtime %s\n", manifestPath.c_str(),
                                          params.launch.runtimeName.c_str());
    // Nothing in a manifest that does not load can be checked, or trusted.
    if (loaded != 0)
        return failLaunch(kInvalidEventCode, Severity::kError, failure, kInvalidStatus);
    logMessage(failure);
    if (manifest.signatureElement != nullptr)
        return refuseSignedManifest(getServerBaseUrl(params, 1));
    askTrust = true;
    return goesOn();
}

// Opens the package at its place in the cache as `package`: 0 when it passes its check, else
// kOtherUsersFile, or 1 when it is missing or fails.
int openValidPackage(LaunchParams& params, const RuntimeManifest& manifest, PackageFile& package)
{
    const int opened = openPackageFile(manifest.getZipPath(params), package);
    if (opened != 0)
        return opened == kOtherUsersFile ? opened : 1;
    return manifest.verifyZipDigests(params, packageDigests(package.fd, manifest.hasSignedPackage())) ? 0 : 1;
}

// The package open as `package` and found valid: the cached one, else a fresh download (none when
// another run put a valid one in place while this one waited for the user).
Outcome obtainPackage(LaunchParams& params, const RuntimeManifest& manifest, PackageFile& package, RunLock& held)
{
    const std::string zipPath = manifest.getZipPath(params);
    const int cached = openValidPackage(params, manifest, package);
    if (cached == 0)
        return goesOn();
    if (cached == kOtherUsersFile)
        return refuseOtherUsersFile(zipPath, package.owner, kFailedStatus);
    package.close();
    const std::string url = buildPackageUrl(params, 0, manifest.getZipPackageName());
    const std::string bareUrl = buildPackageUrl(params, 1, manifest.getZipPackageName());
    DownloadStatus status;
    BodyDigests body;
    body.withSha256 = manifest.hasSignedPackage();
    bool readyMeanwhile = false;
    const LockAroundPrompt heldLock = letGoAroundPrompt(params, held, [&] {
        readyMeanwhile = openValidPackage(params, manifest, package) == 0;
        return !readyMeanwhile;
    });
    const int result = downloadFile(params, url, zipPath, status, kPackageSizeLimit, &body, &heldLock);
    if (held.retaken.ends)
        return held.retaken;
    if (readyMeanwhile)
        return goesOn();
    if (status.code == kDownloadTargetNotWritable) {
        const Message message = formatMessage("Fail to download ZIP file! [%s, %s] Error code: %d\n",
                                              maskPackageUrl(url).c_str(), maskPackageUrl(bareUrl).c_str(), result);
        return failLaunch(result, Severity::kError, withWriteFailure(params, message, status, zipPath),
                          kFailedStatus);
    }
    const int downloaded = openPackageFile(zipPath, package);
    if (downloaded == kOtherUsersFile)
        return refuseOtherUsersFile(zipPath, package.owner, kFailedStatus);
    if (downloaded != 0 || !manifest.verifyZipDigests(params, downloadedPackageDigests(package, body, status))) {
        const Message message = formatMessage("Fail to download a valid ZIP %s for runtime %s\n", zipPath.c_str(),
                                              params.launch.runtimeName.c_str());
        return failLaunch(kInvalidEventCode, Severity::kError, message, kFailedStatus);
    }
    return goesOn();
}

// `shownPath` is where the client is to be run from, which the user knows it by.
Outcome makeClientExecutable(const std::string& clientPath, const std::string& shownPath)
{
    const int error = giveFileMode(clientPath, kCacheProgramMode);
    if (error == 0)
        return goesOn();
    return endsWithMessage(kFailedStatus, permissionFailure(shownPath, error), Severity::kError,
                           BoxRule::kAlways);
}

// The files are not there as the manifest lists them, for want of room or rights.
Outcome failExtractionWrite(const std::string& folder, int error)
{
    return failLaunch(kInvalidEventCode, Severity::kError, folderWriteFailureText(folder, error), kInvalidStatus);
}

// Extracts the open package into the private folder; each file is digested once it is written.
Outcome extractPackage(LaunchParams& params, const RuntimeManifest& manifest, const PackageFile& package,
                       const PrivateFolder& folder, ExtractionDigests& fileDigests)
{
    const std::string zipPath = manifest.getZipPath(params);
    ZipReader reader;
    if (openZipReader(reader, package.fd, zipPath) != kZipOk)
        return endsWithMessage(kFailedStatus, formatMessage("Could not open %s.\n", zipPath.c_str()), Severity::kError,
                               BoxRule::kAlways);
    reader.entryCallback = onZipEntryExtract;
    reader.settledCallback = onZipFileSettled;
    reader.userData = &fileDigests;
    const int result = extractAllEntries(reader, folder.path);
    if (result == kZipWriteError && isWriteFailure(reader.writeError))
        return failExtractionWrite(manifest.getPackageDir(), reader.writeError);
    if (result != kZipOk) {
        logPrintf("Package deployed with error (%d): %s\n", result, zipPath.c_str());
        return goesOn();
    }
    logPrintf("Package deployed successfully: %s\n", zipPath.c_str());
    const std::string launchName = manifest.getLaunchName();
    return makeClientExecutable(folder.path + launchName, manifest.getPackageDir() + launchName);
}

// The package extracted into a fresh private folder, its files checked there, and the folder put
// in place of whatever stood there: no run ever sees a half-made runtime folder, and no file the
// manifest does not list stays in it. `inUse` holds the folder in place, and then the new one.
Outcome deployIntoPrivateFolder(LaunchParams& params, const RuntimeManifest& manifest, const PackageFile& package,
                                FileLock& inUse)
{
    std::string packageDir = manifest.getPackageDir();
    packageDir.pop_back();
    PrivateFolder folder;
    if (const int error = makePrivateFolder(packageDir, folder); error != 0)
        return failExtractionWrite(getRuntimeRoot(params), error);
    ExtractionDigests fileDigests;
    startExtractionDigests(fileDigests, manifest, folder.path);
    if (Outcome outcome = extractPackage(params, manifest, package, folder, fileDigests); outcome.ends)
        return outcome;
    if (!manifest.verifyFileDigests(finishExtractionDigests(fileDigests))) {
        const Message message =
            formatMessage("Fail to verify runtime files for runtime %s\n", params.launch.runtimeName.c_str());
        return failLaunch(kInvalidEventCode, Severity::kError, message, kInvalidStatus);
    }
    const int error = putFolderInPlace(folder, packageDir, cacheMode(kCacheFolderMode), inUse);
    if (error == EWOULDBLOCK)
        return failRuntimeInUse(params, packageDir, inUse.holder);
    if (error != 0) {
        const Message message =
            formatMessage("Could not move %s to %s: %s\n", folder.path.c_str(), packageDir.c_str(), strerror(error));
        return failLaunch(kInvalidEventCode, Severity::kError, message, kInvalidStatus);
    }
    return goesOn();
}

// One run at a time prepares a runtime: a second one waits, then finds it ready. `held` is moved
// to `lockPath`: whatever it held before is released first, so no run ever holds two such locks
// and none can wait for another that waits for it.
Outcome lockRuntime(const LaunchParams& params, const std::string& lockPath, RunLock& held)
{
    held.path = lockPath;
    held.letGo = false;
    const int error = lockPackage(lockPath, kPackageLockWaitSeconds, held.lock);
    if (error == 0)
        return goesOn();
    if (error == kUnusableLockFile)
        return failLaunch(kFailedStatus, Severity::kError, unusableLockFileMessage(lockPath), kFailedStatus);
    // A run that may not write the root cannot change the runtime either: it only reads what the
    // runs that can write put in place whole.
    if (error == EACCES || error == EPERM || error == EROFS) {
        logPrintf("Cannot lock %s (%s); going on without the lock\n", lockPath.c_str(), strerror(error));
        return goesOn();
    }
    Message message;
    if (error == ETIMEDOUT)
        message = formatMessage("The lock file %s has been held by ", lockPath.c_str()) + held.lock.holder +
                  formatMessage(" for more than %d minutes, so runtime %s cannot be prepared now. Try again once "
                                "that process has ended.\n",
                                kPackageLockWaitSeconds / 60, params.launch.runtimeName.c_str());
    else if (isWriteFailure(error))
        message = folderWriteFailureText(getRuntimeRoot(params), error);
    else
        message = formatMessage("Unable to lock runtime %s with %s: %s\n", params.launch.runtimeName.c_str(),
                                lockPath.c_str(), strerror(error));
    return failLaunch(error, Severity::kError, message, kFailedStatus);
}

// Holds the folder that stands in the runtime folder's place for this run (a link there is no
// folder; it is replaced) and starts its files' digests, so that they are read while the package
// is checked. `folderInPlace` tells whether there is one.
Outcome holdFolderInPlace(const LaunchParams& params, const std::string& packageDir, const RuntimeManifest& manifest,
                          FileLock& inUse, std::optional<ExtractionDigests>& filesInPlace, bool& folderInPlace)
{
    const std::string folderName = packageDir.substr(0, packageDir.size() - 1);
    FolderCheck check;
    const int inPlace = lockFolderInUse(folderName, inUse, check);
    if (inPlace == EPERM)
        return refuseFolder(folderName, check);
    if (inPlace == EWOULDBLOCK)
        return failRuntimeInUse(params, folderName, inUse.holder);
    folderInPlace = inPlace == 0;
    filesInPlace.emplace();
    if (folderInPlace)
        startExtractionDigests(*filesInPlace, manifest, packageDir);
    return goesOn();
}

// The steps of a launch from the cache, each of which may end the run, under the runtime's lock.
// A runtime folder in place that passes its checks is used as it stands; its files are read
// while the package is checked. `inUse` holds the folder the client is to start from.
Outcome prepareRuntime(LaunchParams& params, RuntimeManifest& manifest, const std::string& manifestPath,
                       FileLock& inUse)
{
    // The manifest is fetched under a lock named after the runtime, the one name known before it
    // is read: "<runtime root><name>.lock"; the package under the package's, since runtimes that
    // name one package ZIP share its folder too.
    RunLock held;
    Outcome outcome = lockRuntime(params, packageLockPath(getRuntimeRoot(params) + params.launch.runtimeName), held);
    bool askTrust = false;
    if (!outcome.ends)
        outcome = obtainManifest(params, manifest, manifestPath, held, askTrust);
    // Nobody waits on this run while the user decides; what the user is asked about is the
    // manifest in memory, whatever another run writes meanwhile.
    if (!outcome.ends && askTrust) {
        held.lock.release();
        outcome = askTrustInSite(params, getServerBaseUrl(params, 1));
    }
    if (!outcome.ends)
        outcome = lockRuntime(params, packageLockPath(manifest.getZipPath(params)), held);
    if (outcome.ends)
        return outcome;
    const std::string packageDir = manifest.getPackageDir();
    held.folderInUse = &inUse;
    std::optional<ExtractionDigests> filesInPlace;
    bool folderInPlace = false;
    if (outcome = holdFolderInPlace(params, packageDir, manifest, inUse, filesInPlace, folderInPlace); outcome.ends)
        return outcome;
    PackageFile package;
    if (outcome = obtainPackage(params, manifest, package, held); outcome.ends)
        return outcome;
    // Another run may have put a folder of its own in place while this one's locks were let go.
    if (held.letGo &&
        (outcome = holdFolderInPlace(params, packageDir, manifest, inUse, filesInPlace, folderInPlace)).ends)
        return outcome;
    if (folderInPlace && manifest.verifyFileDigests(finishExtractionDigests(*filesInPlace))) {
        logPrintf("Runtime files in %s passed their checks\n", packageDir.c_str());
        for (const ManifestFileEntry& entry : manifest.files)
            onZipOverwrite(nullptr, std::string(), entry.fullPath);
        return makeClientExecutable(packageDir + manifest.getLaunchName(), packageDir + manifest.getLaunchName());
    }
    if (folderInPlace)
        logPrintf("Runtime files in %s failed their checks; extracting the package again\n", packageDir.c_str());
    return deployIntoPrivateFolder(params, manifest, package, inUse);
}

}  // namespace

Outcome startSession(LaunchParams& params)
{
    // The session's own manifest: loaded, checked and read by every step of this start.
    RuntimeManifest manifest;
    if (params.flags.launchRequested)
        postLaunchEvent(params, kEventStartLaunch, 0);
    if (Outcome outcome = ensureStorageFolders(params, 1, kStorageMessage); outcome.ends)
        return outcome;
    if (params.flags.preferWebClient)
        return goesOn();
    if (Outcome outcome = refuseUnsafeRuntimeName(params); outcome.ends)
        return outcome;
    const std::string manifestPath = getRuntimeRoot(params) + params.launch.runtimeName + ".xml";
    if (Outcome outcome = checkRuntimeRoot(params); outcome.ends)
        return outcome;
    if (isSecureLaunch(params))
        return startSecureSession(params, manifest, manifestPath);
    // Held from the check of the runtime folder on, and then by the client.
    FileLock inUse;
    if (Outcome outcome = prepareRuntime(params, manifest, manifestPath, inUse); outcome.ends)
        return outcome;
    return startClientFromRuntime(params, manifest, inUse);
}
