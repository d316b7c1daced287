/*
 * Carries out the command-line actions that report or fetch launcher versions, each ending the run
 * with an Outcome and a status. The two report actions scan the cache with
 * findNewestCachedLauncher. The path report also checks folder ownership and the package before
 * printing. fetchServerLauncher asks the site for a version, then either prints the package URL
 * or, under the package lock, downloads, extracts and verifies it. The ownership check comes
 * before the lock, and the lock stays held through extraction.
 */
#include "runtime/launcheractions.h"

#include <cstdio>

#include "core/launchparams.h"
#include "core/terminaltext.h"
#include "runtime/downloads.h"
#include "runtime/launcherpackages.h"
#include "runtime/launcherversion.h"
#include "runtime/manifest.h"
#include "runtime/packagelock.h"

namespace {

constexpr int kNoCacheStatus = 2;
constexpr int kNoServerVersionStatus = 1;
constexpr int kInvalidPackageStatus = 3;
constexpr int kInvalidCacheStatus = 87;
constexpr char kNoCache[] = "No local cache version available.\n";

// Asks the site; a site that gives no version ends the run.
Outcome askServerVersion(LaunchParams& params, std::string* version)
{
    Message failure;
    // Only a result of 1 lets the run go on; reportServerVersion passes no string because it needs
    // no version text.
    if (getLauncherVersion(&params, version, failure) == 1)
        return goesOn();
    // A failure that gives no text of its own still gets a message.
    if (messageIsEmpty(failure))
        failure = "Launcher's Server get launcher version failed.\n";
    printMessage(stderr, failure);
    return endsWith(kNoServerVersionStatus);
}

}  // namespace

Outcome reportCachedVersion(LaunchParams& params)
{
    findNewestCachedLauncher(params);
    if (params.versions.newestCachedVersion.text.empty()) {
        printMessage(stdout, kNoCache);
        return endsWith(kNoCacheStatus);
    }
    printMessage(stdout, formatMessage("%s\n", params.versions.newestCachedVersion.text.c_str()));
    return endsWith(0);
}

Outcome reportServerVersion(LaunchParams& params)
{
    const Outcome outcome = askServerVersion(params, nullptr);
    // A failure is returned unchanged; otherwise the run ends with 0.
    return outcome.ends ? outcome : endsWith(0);
}

Outcome reportLauncherPath(LaunchParams& params)
{
    findNewestCachedLauncher(params);
    if (params.versions.newestCachedVersion.text.empty()) {
        printMessage(stdout, kNoCache);
        return endsWith(kNoCacheStatus);
    }
    // The required version is set to the cached one because the cache folder name and the package
    // check are both derived from requiredVersion.
    params.versions.requiredVersion = params.versions.newestCachedVersion;
    // The path is vouched for only where no other user can put another folder in its place.
    if (Outcome refused = refuseUnsafeLauncherFolders(params); refused.ends)
        return refused;
    Message reason;
    LauncherCheck check;
    // A fresh LauncherCheck holds no earlier result, so the cache folder is loaded and checked
    // here.
    if (verifyLauncherPackage(&params, check, &reason) != 0) {
        printMessage(stdout, formatMessage("Local cache %s is invalid. ", params.versions.requiredVersion.text.c_str()) +
                                 reason + "\n");
        return endsWith(kInvalidCacheStatus);
    }
    const RuntimeManifest& manifest = check.launcherXml;
    printMessage(stdout, formatMessage("%s%s\n", manifest.getPackageDir().c_str(), manifest.getLaunchName().c_str()));
    return endsWith(0);
}

Outcome fetchServerLauncher(LaunchParams& params, bool download)
{
    std::string version;
    if (Outcome outcome = askServerVersion(params, &version); outcome.ends)
        return outcome;
    // The site's version becomes the required version, which names the package, its URL and its
    // cache folder.
    parseVersionNumber(params.versions.requiredVersion, version.c_str());
    if (!download) {
        // Printing the URL alone needs no lock and no folder check.
        printMessage(stdout, formatMessage("%s\n", launcherPackageUrl(params, getLauncherPackageName(params)).c_str()));
        return endsWith(0);
    }
    if (Outcome refused = refuseUnsafeLauncherFolders(params); refused.ends)
        return refused;
    // One run at a time fetches and extracts a version; the lock is held to the end of the run.
    FileLock lock;
    if (Outcome locked = lockLauncherPackage(params, lock, kPackageLockWaitSeconds); locked.ends)
        return locked;
    printMessage(stdout, formatMessage("Attempting to download version launcher version %s ...",
                                       params.versions.requiredVersion.text.c_str()));
    int result = 0;
    Outcome outcome = downloadLauncherPackage(params, lock, result);
    // The download's own error code replaces the outcome's status, while the outcome's message is
    // kept.
    if (result != 0) {
        printMessage(stdout, "(Failed)\n");
        outcome.status = result;
        return outcome;
    }
    // The outcome can end with a zero result, when the lock could not be taken again.
    if (outcome.ends)
        return outcome;
    printMessage(stdout, "(Success)\nExtracting contents... ");
    LauncherCheck check;
    Message reason;
    if (extractAndVerifyLauncherPackage(params, check, outcome, reason) != 0) {
        // An extraction that already ended with its own message, such as a full disk, is returned
        // as is instead of being reported as a bad package.
        if (outcome.ends)
            return outcome;
        printMessage(stdout, "(Failed)\n");
        printMessage(stderr, formatMessage("The launcher package %s failed its check and was not kept: ",
                                           getLauncherPackageName(params).c_str()) +
                                 reason);
        return endsWith(kInvalidPackageStatus);
    }
    printMessage(stdout, "(Success)\n");
    return endsWith(0);
}
