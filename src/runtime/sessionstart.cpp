#include "runtime/sessionstart.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/interaction.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/terminalprompt.h"
#include "core/texthelpers.h"
#include "runtime/clientlaunch.h"
#include "runtime/downloads.h"
#include "runtime/extractiondigests.h"
#include "runtime/manifest.h"
#include "runtime/pathnames.h"
#include "runtime/securechecks.h"
#include "runtime/storagefolders.h"
#include "runtime/workingfolder.h"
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
constexpr mode_t kClientMode = 0775;

Outcome failLaunch(int eventCode, Severity severity, const std::string& message, int status)
{
    return withEvent(endsWithMessage(status, message, severity, BoxRule::kAlways), kEventEndLaunchError, eventCode);
}

// The runtime name becomes a file name in the cache and in the URL: one plain component only.
Outcome refuseUnsafeRuntimeName(const LaunchParams& params)
{
    if (isSafePathComponent(params.launch.runtimeName))
        return goesOn();
    std::string message;
    formatString(message,
                 "The launch URL names the runtime \"%s\", which is not accepted: a runtime name is made of "
                 "letters, digits, \".\", \"_\" and \"-\".\n",
                 params.launch.runtimeName.c_str());
    return failLaunch(kRefusedUrlStatus, Severity::kError, message, kRefusedUrlStatus);
}

// The client's working folder, then the client itself: the end of a launching run.
Outcome startClientFromRuntime(LaunchParams& params, const RuntimeManifest& manifest)
{
    if (Outcome outcome = createConfigWorkingDir(manifest); outcome.ends)
        return outcome;
    return launchClient(&params, manifest);
}

// A secure launch runs only what is installed and checked; it never downloads.
Outcome startSecureSession(LaunchParams& params, RuntimeManifest& manifest, const std::string& manifestPath)
{
    std::string message;
    int result = checkRuntimeXml(params, manifest, manifestPath, message);
    if (result == 0)
        result = checkRuntimeZip(params, manifest, message);
    if (result != 0)
        return failLaunch(result, Severity::kWarning, message, result);
    return startClientFromRuntime(params, manifest);
}

Outcome failManifestDownload(const std::string& url, const std::string& bareUrl, int result, int status)
{
    std::string message;
    formatString(message, "Fail to download XML file! [%s, %s] Error code: %d\n", maskPackageUrl(url).c_str(),
                 maskPackageUrl(bareUrl).c_str(), result);
    return failLaunch(result, Severity::kError, message, status);
}

Outcome downloadManifest(LaunchParams& params, const std::string& manifestPath)
{
    const std::string fileName = params.launch.runtimeName + ".xml";
    const std::string url = buildPackageUrl(params, 0, fileName);
    const std::string bareUrl = buildPackageUrl(params, 1, fileName);
    DownloadStatus status;
    const int result = downloadFile(params, url, manifestPath, status, kManifestSizeLimit);
    if (status.code == kDownloadTargetNotWritable)
        return failManifestDownload(url, bareUrl, result, downloadFailureStatus(status));
    // A manifest that never arrived is a failed download, not a question of trust.
    if (result != 0 || !fileExists(manifestPath.c_str()))
        return failManifestDownload(url, bareUrl, result, kFailedStatus);
    return goesOn();
}

Outcome refuseSignedManifest(const std::string& bareSite)
{
    std::string message;
    formatString(message,
                 "This Vastrel Korvane Session will not launch. The runtime manifest from site %s failed the Kestrow "
                 "signature check and it is not safe for this launch to continue.",
                 bareSite.c_str());
    Outcome outcome = endsWithMessage(kUntrustedStatus, message, Severity::kWarning, BoxRule::kAlways);
    outcome.logText = "\n" + message + "\n";
    outcome.logAfterBox = true;
    return outcome;
}

// A dialog when one can be shown, else the terminal when there is one; without either the
// answer is No, so nothing unchecked runs unasked.
int askTrustQuestion(LaunchParams& params, const std::string& question)
{
    if (interaction().canShowDialogs(&params) || isatty(STDIN_FILENO) == 0)
        return interaction().askTrustQuestion(params, question);
    fprintf(stderr, "\n%s\n", question.c_str());
    const std::string answer = promptTerminalLine(params, "Continue the launch? (y/n): ", 0);
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y') ? kAnswerYes : kAnswerNo;
}

// An unsigned manifest goes on only when the user trusts the site.
Outcome askTrustInSite(LaunchParams& params, const std::string& bareSite)
{
    std::string question;
    formatString(question,
                 "This Vastrel Korvane Session has an old manifest format that is not secure.\n\nIf you trust the "
                 "site %s, then you can continue to launch using it otherwise press No to abort the launch.",
                 bareSite.c_str());
    if (askTrustQuestion(params, question) == kAnswerYes) {
        logPrintf("User decided to launch by trusting site %s\n", bareSite.c_str());
        return goesOn();
    }
    Outcome outcome = withEvent(endsWith(kUntrustedStatus), kEventEndLaunchError, kNotTrustedEventCode);
    formatString(outcome.logText, "User decided to exit launch by not trusting site %s\n", bareSite.c_str());
    return outcome;
}

// The cached manifest when it passes its check, else a fresh one; `loaded` tells whether the
// last one read loaded at all, `valid` whether it passed.
Outcome fetchValidManifest(LaunchParams& params, RuntimeManifest& manifest, const std::string& manifestPath, int& loaded,
                           bool& valid)
{
    valid = false;
    if (fileExists(manifestPath.c_str())) {
        const int cached = manifest.load(params, manifestPath);
        printManifestDocumentError(params, manifest);
        valid = cached == 0 && manifest.verify(params);
    }
    if (valid)
        return goesOn();
    if (Outcome outcome = downloadManifest(params, manifestPath); outcome.ends)
        return outcome;
    loaded = manifest.load(params, manifestPath);
    printManifestDocumentError(params, manifest);
    valid = loaded == 0 && manifest.verify(params);
    return goesOn();
}

Outcome obtainManifest(LaunchParams& params, RuntimeManifest& manifest, const std::string& manifestPath)
{
    int loaded = 0;
    bool valid = false;
    if (Outcome outcome = fetchValidManifest(params, manifest, manifestPath, loaded, valid); outcome.ends)
        return outcome;
    const std::string bareSite = getServerBaseUrl(params, 1);
    // The digest that vouches for an old-format manifest comes with the same launch URL as the
    // site, so any page could serve a program of its own: the user decides.
    if (valid && manifest.formatVersion == nullptr)
        return askTrustInSite(params, bareSite);
    if (valid)
        return goesOn();
    std::string failure;
    formatString(failure, "Fail to load a valid manifest %s for runtime %s\n", manifestPath.c_str(),
                 params.launch.runtimeName.c_str());
    // Nothing in a manifest that does not load can be checked, or trusted.
    if (loaded != 0)
        return failLaunch(kInvalidEventCode, Severity::kError, failure, kInvalidStatus);
    logPrintf("%s", failure.c_str());
    if (manifest.signatureElement != nullptr)
        return refuseSignedManifest(bareSite);
    return askTrustInSite(params, bareSite);
}

Outcome obtainPackage(LaunchParams& params, const RuntimeManifest& manifest)
{
    const std::string zipPath = manifest.getZipPath(params);
    if (fileExists(zipPath.c_str()) && manifest.verifyZipPackage(params))
        return goesOn();
    const std::string url = buildPackageUrl(params, 0, manifest.getZipPackageName());
    const std::string bareUrl = buildPackageUrl(params, 1, manifest.getZipPackageName());
    DownloadStatus status;
    BodyDigests body;
    body.withSha256 = manifest.hasSignedPackage();
    const int result = downloadFile(params, url, zipPath, status, kPackageSizeLimit, &body);
    std::string message;
    if (status.code == kDownloadTargetNotWritable) {
        formatString(message, "Fail to download ZIP file! [%s, %s] Error code: %d\n", maskPackageUrl(url).c_str(),
                     maskPackageUrl(bareUrl).c_str(), result);
        return failLaunch(result, Severity::kError, message, kFailedStatus);
    }
    if (!(body.made ? manifest.verifyZipDigests(params, body.digests) : manifest.verifyZipPackage(params))) {
        formatString(message, "Fail to download a valid ZIP %s for runtime %s\n", zipPath.c_str(),
                     params.launch.runtimeName.c_str());
        return failLaunch(kInvalidEventCode, Severity::kError, message, kFailedStatus);
    }
    return goesOn();
}

Outcome makeClientExecutable(const std::string& clientPath)
{
    if (chmod(clientPath.c_str(), kClientMode) == 0)
        return goesOn();
    const int error = errno;
    std::string message;
    formatString(message, "Failed to update file permissions:(%s, %d) (%s)\n", clientPath.c_str(),
                 static_cast<int>(kClientMode), strerror(error));
    return endsWithMessage(kFailedStatus, message, Severity::kError, BoxRule::kOutsideConsole);
}

// Extracts the package below its folder, keeping every file already there; `fileDigests`, when
// given, is told of each file written.
Outcome deployPackage(LaunchParams& params, const RuntimeManifest& manifest, ExtractionDigests* fileDigests = nullptr)
{
    const std::string zipPath = manifest.getZipPath(params);
    ZipReader reader;
    reader.existingCallback = onZipOverwrite;
    if (openZipReader(reader, zipPath) != kZipOk) {
        std::string message;
        formatString(message, "Could not open %s.\n", zipPath.c_str());
        return endsWithMessage(kFailedStatus, message, Severity::kError, BoxRule::kAlways);
    }
    reader.entryCallback = onZipEntryExtract;
    if (fileDigests != nullptr) {
        reader.settledCallback = onZipFileSettled;
        reader.userData = fileDigests;
    }
    const int result = extractAllEntries(reader, manifest.getPackageDir());
    if (result != kZipOk) {
        logPrintf("Package deployed with error (%d): %s\n", result, zipPath.c_str());
        return goesOn();
    }
    logPrintf("Package deployed successfully: %s\n", zipPath.c_str());
    return makeClientExecutable(manifest.getPackageDir() + manifest.getLaunchName());
}

// Extraction never replaces a file, so a damaged one stays until its package folder goes.
Outcome deployAndVerifyFiles(LaunchParams& params, const RuntimeManifest& manifest, ExtractionDigests& fileDigests)
{
    if (Outcome outcome = deployPackage(params, manifest, &fileDigests); outcome.ends)
        return outcome;
    if (manifest.verifyFileDigests(finishExtractionDigests(fileDigests)))
        return goesOn();
    const std::string packageDir = manifest.getPackageDir();
    logPrintf("Runtime files in %s failed their checks; extracting the package again\n", packageDir.c_str());
    if (removeDirectoryRecursive(packageDir.c_str()) != 0)
        logPrintf("Could not remove %s: %s\n", packageDir.c_str(), strerror(errno));
    if (Outcome outcome = deployPackage(params, manifest); outcome.ends)
        return outcome;
    if (manifest.verifyFiles())
        return goesOn();
    std::string message;
    formatString(message, "Fail to verify runtime files for runtime %s\n", params.launch.runtimeName.c_str());
    return failLaunch(kInvalidEventCode, Severity::kError, message, kInvalidStatus);
}

// The steps of a launch from the cache, each of which may end the run.
Outcome prepareRuntime(LaunchParams& params, RuntimeManifest& manifest, const std::string& manifestPath)
{
    Outcome outcome = obtainManifest(params, manifest, manifestPath);
    if (outcome.ends)
        return outcome;
    // The files are read while the package is checked and extracted, and judged after that.
    ExtractionDigests fileDigests;
    startExtractionDigests(fileDigests, manifest);
    outcome = obtainPackage(params, manifest);
    if (!outcome.ends)
        outcome = deployAndVerifyFiles(params, manifest, fileDigests);
    return outcome;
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
    if (isSecureLaunch(params))
        return startSecureSession(params, manifest, manifestPath);
    if (Outcome outcome = prepareRuntime(params, manifest, manifestPath); outcome.ends)
        return outcome;
    return startClientFromRuntime(params, manifest);
}
