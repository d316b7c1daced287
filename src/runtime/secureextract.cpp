#include "runtime/secureextract.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/texthelpers.h"
#include "runtime/folderowner.h"
#include "runtime/launcherpackages.h"
#include "runtime/manifest.h"
#include "runtime/packagefile.h"
#include "runtime/pathnames.h"
#include "runtime/securechecks.h"
#include "runtime/zipreader.h"

namespace {

constexpr int kNotValidStatus = 13;
constexpr int kRefusedNameStatus = 87;
constexpr int kRefusedFolderStatus = 2;

// A failure is said where the user ran the extraction, not only in the log.
Outcome endSecureExtract(int result, const Message& message)
{
    if (result == 0)
        return endsWith(0);
    Outcome outcome = endsWithMessage(result, message, Severity::kError, BoxRule::kAlways);
    outcome.logText = message + "\n";
    return outcome;
}

// The package is checked before anything is written into the install folder, and extracted from
// the very file checked, left open as `package`.
int checkPackageBeforeExtraction(LaunchParams& params, RuntimeManifest& manifest, const std::string& manifestPath,
                                 PackageFile& package, Message& message)
{
    int result = checkRuntimeXml(params, manifest, manifestPath, message);
    if (result != 0)
        return result;
    logPrintf("Secure Launch extracting: %s\n", manifest.getZipPath(params).c_str());
    result = checkRuntimePackage(params, manifest, package, message);
    if (result != 0)
        return result;
    std::string packageDir = manifest.getPackageDir();
    packageDir.pop_back();
    struct stat info {};
    if (lstat(packageDir.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        message = formatMessage("Secure Launch failure.  Package folder %s is not a folder.\n", packageDir.c_str());
        return kNotValidStatus;
    }
    return 0;
}

int deployInstalledPackage(LaunchParams& params, const RuntimeManifest& manifest, const PackageFile& package,
                           Message& message)
{
    const std::string zipPath = manifest.getZipPath(params);
    ZipReader reader;
    reader.existingCallback = onZipOverwrite;
    // The message names the error of this operation, never one left from before.
    errno = 0;
    int result = openZipReader(reader, package.fd, zipPath);
    if (result != kZipOk) {
        message = formatMessage("Package unable to be deployed with error (%d, %d): %s\n", result, errno,
                                zipPath.c_str());
        return result;
    }
    reader.entryCallback = onZipEntryExtract;
    // Made, or found, in the install folder as judged, and written only as judged: whoever else could
    // change it could lead the extraction anywhere.
    FolderCheck check;
    const int packageFolder =
        openOrMakeCheckedFolder(manifest.getPackageDir(), FolderRole::kEntry, kCacheFolderMode, check);
    if (packageFolder < 0 && check.verdict != FolderVerdict::kUsable) {
        message = folderRefusalMessage(manifest.getPackageDir(), check);
        return kRefusedFolderStatus;
    }
    errno = packageFolder < 0 ? check.error : 0;
    result = packageFolder < 0 ? kZipWriteError : extractAllEntriesInto(reader, packageFolder, manifest.getPackageDir());
    if (packageFolder >= 0)
        close(packageFolder);
    if (result != kZipOk) {
        message = formatMessage("Package deployed with error (%d, %d): %s\n", result, errno, zipPath.c_str());
        return result;
    }
    logPrintf("Package deployed successfully: %s\n", zipPath.c_str());
    const std::string clientPath = manifest.getPackageDir() + manifest.getLaunchName();
    if (chmod(clientPath.c_str(), kCacheProgramMode) != 0)
        logMessage(permissionFailure(clientPath, errno));
    return 0;
}

}  // namespace

Outcome runSecureExtract(LaunchParams& params)
{
    Message message;
    if (!isSafePathComponent(params.launch.runtimeName))
        return endSecureExtract(kRefusedNameStatus,
                                formatMessage("Secure Extract refused: the runtime name %s is not a plain file name.\n",
                                              params.launch.runtimeName.c_str()));
    // A secure launch uses only an install folder that no other user can change: nothing is deployed
    // into another.
    FolderCheck check;
    if (!passesOwnershipRule(getRuntimeRoot(params), FolderRole::kRoot, check))
        return endSecureExtract(kRefusedFolderStatus, folderRefusalMessage(getRuntimeRoot(params), check));
    std::string manifestPath = getRuntimeRoot(params);
    addTrailingSlash(manifestPath);
    manifestPath += params.launch.runtimeName + ".xml";
    logPrintf("Secure Extract acting on %s\n", manifestPath.c_str());
    RuntimeManifest manifest;
    PackageFile package;
    int result = checkPackageBeforeExtraction(params, manifest, manifestPath, package, message);
    if (result == 0)
        result = deployInstalledPackage(params, manifest, package, message);
    if (result == 0)
        result = checkRuntimeZip(params, manifest, message);
    return endSecureExtract(result, message);
}
