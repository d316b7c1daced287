/*
 * Manages launcher packages kept under the runtime root. It derives the ZIP name and cache folder
 * from the required version and platform, takes the per-package lock, downloads the ZIP and
 * extracts it into a private folder. That folder is checked against its signed launcher XML, its
 * listed files and the ZIP's digests, pruned to the listed files, moved into place, checked again
 * where it will run, and only then given program modes. LauncherCheck carries the loaded manifest
 * and the last verified version, so verifyLauncherPackage can answer at once for that version. The
 * file also scans the root for the newest cached version and removes a cached launcher that failed
 * its check.
 */
#include "runtime/launcherpackages.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/texthelpers.h"
#include "runtime/downloads.h"
#include "runtime/folderowner.h"
#include "runtime/launcherfiles.h"
#include "runtime/manifest.h"
#include "runtime/packagefile.h"
#include "runtime/packagelock.h"
#include "runtime/privatefolder.h"
#include "runtime/storagefolders.h"
#include "runtime/writefailure.h"
#include "runtime/zipreader.h"

namespace {

// Together with kCacheSuffix this forms cache folder names such as
// "zemlauncher-1.2.3-linux.zip-cache", which cachedLauncherVersionText parses back.
const char kPrefix[] = "zemlauncher-";
const char kCacheSuffix[] = ".zip-cache";
constexpr int kFailedStatus = 2;
// What a download that left no package file reports: nothing usable arrived.
constexpr int kNothingDownloaded = 22;

std::string rootWithSlash(const LaunchParams& params)
{
    // The trailing slash lets names be appended to the root directly.
    std::string root = getRuntimeRoot(params);
    addTrailingSlash(root);
    return root;
}

std::string packagePlatform(const LaunchParams& params)
{
    std::string platform = params.launch.launcherPlatform;
    // replaceAll returns a count, so the second replacement runs only when the first found
    // nothing: "windows-x64" and "windows-ia32" both become "windows-all", while other platforms
    // stay as they are.
    if (replaceAll(platform, "windows-x64", "windows-all") == 0)
        replaceAll(platform, "windows-ia32", "windows-all");
    return platform;
}

std::string launcherXmlName(const LaunchParams& params)
{
    std::string name = getLauncherPackageName(params);
    // For example, "zemlauncher-1.2.3-linux.zip" becomes "zemlauncher-1.2.3-linux.xml".
    replaceAll(name, ".zip", ".xml");
    return name;
}

bool sameParts(const VersionNumber& a, const VersionNumber& b)
{
    // Two versions are equal when neither is less than the other.
    return !(a < b) && !(b < a);
}

// The manifest must be in the signed form, name this very package (so that its package folder
// is the cache folder) and carry a valid signature; an MD5 from a launch URL never vouches for it.
bool isTrustedLauncherXml(const LaunchParams& params, const RuntimeManifest& manifest)
{
    // The cheap checks come first; the signature is verified only when the manifest has the signed
    // form and names this package.
    return manifest.formatVersion != nullptr && manifest.signatureElement != nullptr &&
           manifest.getZipPackageName() == getLauncherPackageName(params) && manifest.verify(params);
}

// The listed files are checked where they lie now: in `folder`, which becomes the package folder.
void relocateFiles(RuntimeManifest& manifest, const std::string& folder)
{
    const std::string packageDir = manifest.getPackageDir();
    for (ManifestFileEntry& entry : manifest.files) {
        // Entries outside the package folder are left as they are; for the others, the tail after
        // the package folder is appended to `folder` and a slash.
        if (entry.fullPath.compare(0, packageDir.size(), packageDir) == 0)
            entry.fullPath = folder + "/" + entry.fullPath.substr(packageDir.size());
    }
}

bool isListed(const RuntimeManifest& manifest, const std::string& path)
{
    // A path is listed only when it matches an entry's full path exactly, after relocation.
    for (const ManifestFileEntry& entry : manifest.files) {
        if (entry.fullPath == path)
            return true;
    }
    return false;
}

bool listsLauncher(const RuntimeManifest& manifest, const std::string& folder)
{
    // Requiring the launcher to be listed means that verifyFiles has checked it.
    return isListed(manifest, folder + "/" + manifest.getLaunchName());
}

int loadLauncherXml(LaunchParams& params, RuntimeManifest& manifest, const std::string& path)
{
    logPrintf("Reading launcher XML for package consistency - %s.\n", path.c_str());
    manifest.kind = kLauncherXml;
    // The kind is set before loading, and the document error is printed whether or not the load
    // succeeded; 0 means loaded.
    const int loaded = manifest.load(params, path);
    printManifestDocumentError(params, manifest);
    return loaded;
}

// Loads the launcher XML in `folder` and checks it and every file it lists there.
bool checkLauncherFolder(LaunchParams& params, RuntimeManifest& manifest, const std::string& folder,
                         Message& reason)
{
    // The reset means a failed load leaves nothing from an earlier manifest behind.
    manifest.reset();
    const std::string xmlPath = folder + "/" + launcherXmlName(params);
    if (loadLauncherXml(params, manifest, xmlPath) != 0) {
        reason = formatMessage("%s is not a valid XML. Cannot perform action.\n", xmlPath.c_str());
        return false;
    }
    if (!isTrustedLauncherXml(params, manifest)) {
        reason = formatMessage("%s has been modified or is no longer. Cannot perform action.\n", xmlPath.c_str());
        return false;
    }
    // Relocation comes only after the signature check, so verifyFiles checks the files in `folder`
    // against trusted entries.
    relocateFiles(manifest, folder);
    if (!manifest.verifyFiles() || !listsLauncher(manifest, folder)) {
        reason = formatMessage("%s is not valid. Cannot perform action.\n", xmlPath.c_str());
        return false;
    }
    return true;
}

Outcome failStorageFolder(const std::string& folder, int error)
{
    return endsWithMessage(kFailedStatus,
                           formatMessage("Unable to create storage directory %s\n\nError: %s\n", folder.c_str(),
                                         strerror(error)),
                           Severity::kWarning, BoxRule::kAlways);
}

Outcome failExtraction(LaunchParams& params, PrivateFolder& folder)
{
    discardPrivateFolder(folder);
    return endsWithMessage(kFailedStatus,
                           formatMessage("Could not open %s/%s\n", getLauncherCacheDir(params).c_str(),
                                         getLauncherPackageName(params).c_str()),
                           Severity::kError, BoxRule::kAlways);
}

// The ZIP is read through `reader`, whose descriptor stays open for the check of its digests.
// The private folder, "<cache folder>.part-XXXXXX", is no launcher version to any search while it
// is unchecked, and its flock tells the cleaning it is in use.
Outcome extractIntoPrivateFolder(LaunchParams& params, ZipReader& reader, PrivateFolder& folder)
{
    const std::string cacheDir = getLauncherCacheDir(params);
    if (const int error = makePrivateFolder(cacheDir, folder); error != 0)
        return failStorageFolder(privateDownloadPattern(cacheDir), error);
    const std::string zipPath = rootWithSlash(params) + getLauncherPackageName(params);
    PackageFile package;
    // A package file owned by another user is refused with its owner named, before any extraction.
    if (openPackageFile(zipPath, package) == kOtherUsersFile) {
        discardPrivateFolder(folder);
        return endsWithMessage(kFailedStatus, otherUsersFileText(zipPath, package.owner), Severity::kError,
                               BoxRule::kAlways);
    }
    // A package that could not be opened for another reason leaves a negative fd and gets the
    // general message.
    if (package.fd < 0 || openZipReader(reader, package.fd, zipPath) != kZipOk)
        return failExtraction(params, folder);
    const int result = extractAllEntries(reader, folder.path);
    if (result == kZipOk)
        return goesOn();
    // A full disk is no fault of the package: the user is told which folder and why.
    if (result == kZipWriteError && isWriteFailure(reader.writeError)) {
        discardPrivateFolder(folder);
        return endsWithMessage(kFailedStatus, folderWriteFailureText(cacheDir, reader.writeError), Severity::kError,
                               BoxRule::kAlways);
    }
    return failExtraction(params, folder);
}

// The package's own digests, when its launcher XML gives them, over the very file extracted.
bool zipMatchesLauncherXml(const LaunchParams& params, const RuntimeManifest& manifest, const ZipReader& reader,
                           Message& reason)
{
    // A manifest that gives no package digest is accepted here; its listed files are still
    // checked.
    if (manifest.fileHash.empty() && manifest.rsaFileHash.empty())
        return true;
    // The digests are computed from the reader's descriptor, the one the entries were extracted
    // from, so the bytes checked are those extracted even if the name now points at another file;
    // 1 means they match.
    if (manifest.verifyZipDigests(params, packageDigests(reader.fd, manifest.hasSignedPackage())) == 1)
        return true;
    reason = formatMessage("%s does not match its launcher XML. Cannot perform action.\n",
                           getLauncherPackageName(params).c_str());
    return false;
}

// Only what the checked launcher XML lists (and the XML itself) goes into the cache folder.
bool keepOnlyListedFiles(LaunchParams& params, const RuntimeManifest& manifest, const std::string& folder,
                         Message& reason)
{
    // The XML itself is listed so that it survives the pruning.
    std::set<std::string> listed{launcherXmlName(params)};
    const std::string prefix = folder + "/";
    for (const ManifestFileEntry& entry : manifest.files) {
        // Entries are made relative to the folder: with folder "/r/x.part-ab12", the entry
        // "/r/x.part-ab12/bin/run" becomes "bin/run"; entries elsewhere are not listed.
        if (entry.fullPath.compare(0, prefix.size(), prefix) == 0)
            listed.insert(entry.fullPath.substr(prefix.size()));
    }
    const int error = keepListedFiles(folder, listed, manifest.getLaunchName());
    if (error == 0)
        return true;
    reason = formatMessage("Could not remove the unlisted files of %s: %s\n", folder.c_str(), strerror(error));
    return false;
}

bool checkExtractedPackage(LaunchParams& params, RuntimeManifest& manifest, const ZipReader& reader,
                           const std::string& folder, Message& reason)
{
    // The order matters: the folder check loads and relocates the manifest that the later steps
    // use, and files are removed only after both checks have passed.
    return checkLauncherFolder(params, manifest, folder, reason) &&
           zipMatchesLauncherXml(params, manifest, reader, reason) &&
           keepOnlyListedFiles(params, manifest, folder, reason);
}

Message launcherInUseText(const std::string& cacheDir, const Message& holder)
{
    return formatMessage("The cached launcher %s is held by ", cacheDir.c_str()) + holder +
           ", so it cannot be replaced now.\n";
}

// Replaces the cache folder (a link in its place is removed, never followed) by the checked one,
// unless a running launcher uses it.
bool installLauncherFolder(LaunchParams& params, PrivateFolder& folder, Message& reason)
{
    const std::string cacheDir = getLauncherCacheDir(params);
    const std::string privateName = privateFolderName(folder);
    FileLock inPlace;
    const int error = putFolderInPlace(folder, cacheDir, cacheMode(kCacheFolderMode), inPlace);
    // EWOULDBLOCK means the lock on the cache folder is held, and its holder is named in the
    // message.
    if (error == EWOULDBLOCK)
        reason = launcherInUseText(cacheDir, inPlace.holder);
    else if (error != 0)
        reason = formatMessage("Could not move %s to %s: %s\n", privateName.c_str(), cacheDir.c_str(), strerror(error));
    return error == 0;
}


// Other programs of an application bundle beside the launcher; only files the manifest lists
// (and so were checked) get the mode.
void makeApplicationFilesExecutable(const RuntimeManifest& manifest, const std::string& launcherPath)
{
    std::string folderPath = launcherPath;
    // The launcher path is turned into its bundle's Applications folder; if the text is not in the
    // path, opendir gets a file path, fails, and nothing is changed.
    replaceAll(folderPath, "Applications/zemlauncher", "Applications");
    DIR* folder = opendir(folderPath.c_str());
    if (folder == nullptr)
        return;
    while (const struct dirent* entry = readdir(folder)) {
        const std::string path = folderPath + "/" + entry->d_name;
        struct stat info {};
        // lstat leaves links out, and isListed compares the full path with the manifest's
        // relocated entries.
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !isListed(manifest, path))
            continue;
        // A failure here is logged, and the run goes on.
        if (const int error = giveFileMode(path, kCacheProgramMode); error != 0)
            logMessage(permissionFailure(path, error));
    }
    closedir(folder);
}

}  // namespace

Message permissionFailure(const std::string& path, int error)
{
    return formatMessage("Failed to update file permissions:(%s, %d) (%s)\n", path.c_str(),
                         static_cast<int>(kCacheProgramMode), strerror(error));
}

std::string getLauncherPackageName(const LaunchParams& params)
{
    // For version "1.2.3" on "windows-x64", this gives "zemlauncher-1.2.3-windows-all.zip", while
    // the cache folder keeps the unmapped platform: "zemlauncher-1.2.3-windows-x64.zip-cache".
    return kPrefix + params.versions.requiredVersion.text + "-" + packagePlatform(params) + ".zip";
}

std::string getLauncherCacheDir(const LaunchParams& params)
{
    return rootWithSlash(params) + kPrefix + params.versions.requiredVersion.text + "-" +
           params.launch.launcherPlatform + kCacheSuffix;
}

void forgetVerifiedLauncher(LauncherCheck& check)
{
    // Once the remembered version is cleared, the shortcut in verifyLauncherPackage no longer
    // applies, and the next call checks the folder again.
    check.verifiedVersion = VersionNumber();
}

int verifyLauncherPackage(LaunchParams* params, LauncherCheck& check, Message* reason)
{
    VersionNumber& lastVerified = check.verifiedVersion;
    // With no parameters, the remembered result is dropped and the answer is a failure.
    if (params == nullptr) {
        forgetVerifiedLauncher(check);
        return 1;
    }
    const RuntimeManifest& manifest = check.launcherXml;
    // An empty version is no version: it never counts as verified.
    if (!params->versions.requiredVersion.text.empty() && !lastVerified.text.empty() &&
        sameParts(params->versions.requiredVersion, lastVerified) && manifest.isLoaded() &&
        manifest.kind == kLauncherXml)
        return 0;
    Message text;
    // A caller that wants no reason gets one written into a local message instead.
    Message& why = reason != nullptr ? *reason : text;
    if (params->versions.requiredVersion.text.empty()) {
        why = "No launcher version is named. Cannot perform action.\n";
    } else if (checkLauncherFolder(*params, check.launcherXml, getLauncherCacheDir(*params), why)) {
        lastVerified = params->versions.requiredVersion;
        return 0;
    }
    forgetVerifiedLauncher(check);
    return 1;
}

Outcome lockLauncherPackage(LaunchParams& params, FileLock& lock, int waitSeconds)
{
    if (Outcome outcome = ensureStorageFolders(params, 1, "Unable to update launcher without Binary Storage folder.");
        outcome.ends)
        return outcome;
    // The lock file is derived from the ZIP's path, so one lock covers both the download and the
    // extraction of that package.
    const std::string lockPath = packageLockPath(rootWithSlash(params) + getLauncherPackageName(params));
    const int error = lockPackage(lockPath, waitSeconds, lock);
    if (error == 0)
        return goesOn();
    Message message;
    if (error == kUnusableLockFile)
        message = unusableLockFileMessage(lockPath);
    else if (error == ETIMEDOUT)
        message = formatMessage("The lock file %s has been held by ", lockPath.c_str()) + lock.holder +
                  formatMessage(" for more than %d seconds, so launcher version %s cannot be updated now. Try again "
                                "later.\n",
                                waitSeconds, params.versions.requiredVersion.text.c_str());
    else if (isWriteFailure(error))
        message = folderWriteFailureText(getRuntimeRoot(params), error);
    else
        message = formatMessage("Cannot lock %s: %s\n", lockPath.c_str(), strerror(error));
    return endsWithMessage(kFailedStatus, message, Severity::kError, BoxRule::kAlways);
}

Outcome downloadLauncherPackage(LaunchParams& params, FileLock& lock, int& result, DownloadFailureReport report,
                                const std::function<bool()>& stillWanted)
{
    result = 0;
    if (Outcome outcome = ensureStorageFolders(params, 1, "Unable to update launcher without Binary Storage folder.");
        outcome.ends)
        return outcome;
    const std::string name = getLauncherPackageName(params);
    const std::string url = launcherPackageUrl(params, name);
    const std::string target = rootWithSlash(params) + name;
    DownloadStatus status;
    Outcome retaken;
    bool wanted = true;
    // The first callback releases the package lock; the second takes it again and reports true
    // only when it was taken and the download is still wanted. An empty stillWanted counts as
    // wanted, and stillWanted is not asked when relocking failed.
    const LockAroundPrompt heldLock{[&lock] { lock.release(); },
                                    [&] {
                                        retaken = lockLauncherPackage(params, lock, kPackageLockWaitSeconds);
                                        wanted = retaken.ends || !stillWanted || stillWanted();
                                        return !retaken.ends && wanted;
                                    }};
    result = downloadFile(params, url, target, status, kPackageSizeLimit, nullptr, &heldLock);
    // Losing the lock, or no longer being wanted, is not reported as a download error: the result
    // is set to 0 and the relock outcome is returned.
    if (retaken.ends || !wanted) {
        result = 0;
        return retaken;
    }
    // A zero result with no file on disk still counts as a failure.
    if (result == 0 && !fileExists(target.c_str()))
        result = kNothingDownloaded;
    if (result == 0)
        return goesOn();
    const std::string masked = maskPackageUrl(url);
    Message message = formatMessage("Fail to download ZEM Launcher package file! [%s, %s] Error code: %d\n",
                                    masked.c_str(), masked.c_str(), result);
    // A full disk, or another user's file in the way, is no fault of the package: the user is told.
    message += downloadWriteFailureText(getRuntimeRoot(params), target, status.systemError);
    // Shown where the run ends, once the caller's lock is gone: nobody waits on a box.
    if (report == DownloadFailureReport::kLogged)
        return endsWithMessage(downloadFailureStatus(status), message, Severity::kError, BoxRule::kNone);
    Outcome outcome =
        endsWithMessage(downloadFailureStatus(status), message, Severity::kError, BoxRule::kAlways);
    if (!params.flags.verbose)
        outcome.logText = Message();
    return outcome;
}

int extractAndVerifyLauncherPackage(LaunchParams& params, LauncherCheck& check, Outcome& end, Message& reason)
{
    const std::string name = getLauncherPackageName(params);
    // There are two attempts, each with a new reader and private folder; an extraction that ends
    // the run returns at once, while a failed check or install discards the folder and tries
    // again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        reason = Message();
        logPrintf("Starting extract of %s.\n", name.c_str());
        ZipReader reader;
        reader.entryCallback = onZipEntryExtract;
        PrivateFolder folder;
        end = extractIntoPrivateFolder(params, reader, folder);
        if (end.ends)
            return 1;
        logPrintf("Completed extract of %s.  Begin verification.\n", name.c_str());
        if (!checkExtractedPackage(params, check.launcherXml, reader, privateFolderName(folder), reason) ||
            !installLauncherFolder(params, folder, reason)) {
            discardPrivateFolder(folder);
            continue;
        }
        // Checked once more where it will run from before anything in it becomes executable.
        forgetVerifiedLauncher(check);
        if (verifyLauncherPackage(&params, check, &reason) == 0) {
            // verifyLauncherPackage has just remembered this version, so the permission step takes
            // its shortcut.
            end = ensureExecutablePermissions(params, check);
            return end.ends ? 1 : 0;
        }
    }
    // After both attempts fail, the reason from the last attempt is logged.
    logMessage(reason);
    return 1;
}

Outcome refuseUnsafeLauncherFolders(const LaunchParams& params)
{
    FolderCheck check;
    std::string path = getRuntimeRoot(params);
    // `path` is reassigned inside the condition, so the refusal message names whichever folder
    // failed: the root, or else the cache folder.
    if (passesOwnershipRule(path, FolderRole::kRoot, check) &&
        passesOwnershipRule(path = getLauncherCacheDir(params), FolderRole::kEntry, check))
        return goesOn();
    return endsWithMessage(kFailedStatus, folderRefusalMessage(path, check), Severity::kError, BoxRule::kAlways);
}

void removeBrokenLauncher(LaunchParams& params)
{
    const std::string cacheDir = getLauncherCacheDir(params);
    FileLock inPlace;
    if (const int error = lockFolderForChange(cacheDir, inPlace); error != 0) {
        // EWOULDBLOCK means a running launcher holds the folder, and it is left in place.
        const Message why = error == EWOULDBLOCK ? inPlace.holder + " holds it" : quotedValue(strerror(error));
        logMessage(formatMessage("Leaving the cached launcher %s, which failed its check: ", cacheDir.c_str()) + why +
                   "\n");
        return;
    }
    // The removal's result is logged as a number, whether it succeeded or not.
    const int result = removeFromPlace(cacheDir);
    logPrintf("Removed the cached launcher %s: it failed its check and could not be fetched again (%d)\n",
              cacheDir.c_str(), result);
}

Outcome ensureExecutablePermissions(LaunchParams& params, LauncherCheck& check)
{
    const RuntimeManifest& manifest = check.launcherXml;
    // Answers at once for the launcher just verified; anything else is checked first.
    if (verifyLauncherPackage(&params, check, nullptr) != 0)
        return goesOn();
    const std::string launcherPath = manifest.getPackageDir() + manifest.getLaunchName();
    logPrintf("Ensure executable permission set for: %s\n", launcherPath.c_str());
    if (const int error = giveFileMode(launcherPath, kCacheProgramMode); error != 0) {
        return endsWithMessage(kFailedStatus, permissionFailure(launcherPath, error), Severity::kError,
                               BoxRule::kAlways);
    }
    makeApplicationFilesExecutable(manifest, launcherPath);
    return goesOn();
}

std::string cachedLauncherVersionText(const std::string& name)
{
    // The prefix test ignores case, but the find below does not, so "ZEMLAUNCHER-1.2-x.zip-cache"
    // gives an empty version.
    if (!startsWithNoCase(name, kPrefix) || name.find(kCacheSuffix) == std::string::npos)
        return std::string();
    const size_t start = name.find(kPrefix);
    if (start == std::string::npos)
        return std::string();
    const size_t versionStart = start + strlen(kPrefix);
    // "zemlauncher-1.2.3-linux.zip-cache" gives "1.2.3"; with no '-' after the version, find
    // returns npos and the rest of the name is taken, so "zemlauncher-1.2.zip-cache" gives
    // "1.2.zip-cache".
    return name.substr(versionStart, name.find('-', versionStart) - versionStart);
}

void findNewestCachedLauncher(LaunchParams& params)
{
    const std::string root = rootWithSlash(params);
    DIR* folder = opendir(root.c_str());
    if (folder == nullptr)
        return;
    while (const struct dirent* entry = readdir(folder)) {
        const std::string versionText = cachedLauncherVersionText(entry->d_name);
        struct stat info {};
        // Another run's private extraction folder is no cached version, even while it holds one.
        if (versionText.empty() || isPrivateDownloadName(entry->d_name) ||
            lstat((root + entry->d_name).c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        // A folder planted by another user in a shared root must not make every run fail.
        FolderCheck check;
        if (!passesOwnershipRule(root + entry->d_name, FolderRole::kEntry, check)) {
            logMessage(formatMessage("Passing over the cached launcher %s%s: it ", root.c_str(), entry->d_name) +
                       folderRefusalReason(check) + "\n");
            continue;
        }
        const VersionNumber version = versionFrom(versionText.c_str());
        // The newest version is not reset first, so a version already in params that is newer than
        // every folder stays.
        if (params.versions.newestCachedVersion < version)
            params.versions.newestCachedVersion = version;
    }
    closedir(folder);
}
