#include "core/run/selfupdate.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/launchparams.h"
#include "core/log.h"
#include "core/run/handover.h"
#include "core/texthelpers.h"
#include "core/run/outcomereport.h"
#include "runtime/launcherpackages.h"
#include "runtime/packagelock.h"

namespace {

const char kMarkerName[] = "ZEM_VERSION_IDENT";
constexpr size_t kSearchTextSize = 19;
constexpr int kSecureRefusalStatus = 2;

// Put together at run time, so that the file holds this text only inside the marker itself.
std::string markerSearchText()
{
    char text[kSearchTextSize];
    snprintf(text, sizeof text, "%s=", kMarkerName);
    return text;
}

std::string findMarkerValue(const char* data, size_t size)
{
    const std::string search = markerSearchText();
    const void* found = memmem(data, size, search.data(), search.size());
    if (found == nullptr)
        return std::string();
    const char* value = static_cast<const char*>(found) + search.size();
    const char* end = static_cast<const char*>(memchr(value, '\0', static_cast<size_t>(data + size - value)));
    return std::string(value, end != nullptr ? end : data + size);
}

Outcome refuseSecureRun(const LaunchParams& params)
{
    return endsWithMessage(kSecureRefusalStatus,
                           formatMessage("Vastrel Korvane Launcher version %s is required.\n\n",
                                         params.versions.requiredVersion.text.c_str()),
                           Severity::kWarning, BoxRule::kAlways);
}

// The run ends here: 0, with its status in `status`.
int endSelfUpdate(LaunchParams& params, const Outcome& outcome, int& status)
{
    status = endRun(params, outcome);
    return 0;
}

bool isFolder(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What this run found of the required version in the cache before it decided to fetch it.
enum class CachedVersion { kMissing, kFailedItsCheck };

// Under the package's lock: the version is fetched, unless a run that held the lock before left
// it cached and valid. 0 handed over or ended (status in `status`), 1 the run goes on here.
int fetchAndHandOver(LaunchParams& params, LauncherCheck& check, CachedVersion found, int argc, char** argv,
                     int& status)
{
    if (Outcome end = refuseUnsafeLauncherFolders(params); end.ends)
        return endSelfUpdate(params, end, status);
    FileLock lock;
    if (Outcome end = lockLauncherPackage(params, lock, kPackageLockWaitSeconds); end.ends)
        return endSelfUpdate(params, end, status);
    forgetVerifiedLauncher(check);
    if (verifyLauncherPackage(&params, check, nullptr) == 0) {
        lock.release();
        return handOver(params, check, argc, argv, status);
    }
    // A broken cached version that cannot be replaced must not block every later run (nor this
    // one, when a run before it already removed that version).
    const bool broken = found == CachedVersion::kFailedItsCheck || isFolder(getLauncherCacheDir(params));
    int result = 0;
    // Another run may have fetched the version while this one's lock was let go for a prompt.
    bool readyMeanwhile = false;
    Outcome end = downloadLauncherPackage(
        params, lock, result, broken ? DownloadFailureReport::kLogged : DownloadFailureReport::kShown, [&] {
            forgetVerifiedLauncher(check);
            readyMeanwhile = verifyLauncherPackage(&params, check, nullptr) == 0;
            return !readyMeanwhile;
        });
    // The run goes on with this launcher, so why the version was refused is only logged.
    Message reason;
    if (readyMeanwhile || (!end.ends && extractAndVerifyLauncherPackage(params, check, end, reason) == 0)) {
        lock.release();
        return handOver(params, check, argc, argv, status);
    }
    if (!end.ends)
        logPrintf("DOWNLOAD failed - during extract.\n");
    if (!broken) {
        // The end is reported, a box maybe shown, once no other run waits on this one.
        lock.release();
        return end.ends ? endSelfUpdate(params, end, status) : 1;
    }
    if (end.ends)
        logMessage(end.message);
    // Only under the lock: a version folder another run may be putting in place is left alone.
    if (lock.held())
        removeBrokenLauncher(params);
    return 1;
}

// A required version that is not cached (or not valid) is fetched, but only for a launch URL.
int downloadAndHandOver(LaunchParams& params, LauncherCheck& check, CachedVersion found, int argc, char** argv,
                        int& status)
{
    if (!params.flags.launchRequested) {
        logPrintf("SKIPPING DOWNLOAD but need it.\n");
        return 1;
    }
    return fetchAndHandOver(params, check, found, argc, argv, status);
}

int useCachedLauncher(LaunchParams& params, LauncherCheck& check, int argc, char** argv, int& status)
{
    if (Outcome end = refuseUnsafeLauncherFolders(params); end.ends)
        return endSelfUpdate(params, end, status);
    if (verifyLauncherPackage(&params, check, nullptr) == 0)
        return handOver(params, check, argc, argv, status);
    logPrintf("Cached version of XML is invalid - schedule for fresh download.\n");
    return downloadAndHandOver(params, check, CachedVersion::kFailedItsCheck, argc, argv, status);
}

int updateTooOldLauncher(LaunchParams& params, LauncherCheck& check, int argc, char** argv, int& status)
{
    const char* running = params.versions.runningVersion.text.c_str();
    const char* newest = params.versions.newestCachedVersion.text.c_str();
    if (params.versions.requiredVersion < params.versions.newestCachedVersion) {
        params.versions.requiredVersion = params.versions.newestCachedVersion;
        logPrintf("Running zemlauncher version = %s vs required version = %s vs Latest cache version = %s. (cache "
                  "version will be used) \n",
                  running, params.versions.requiredVersion.text.c_str(), newest);
        return useCachedLauncher(params, check, argc, argv, status);
    }
    const char* required = params.versions.requiredVersion.text.c_str();
    logPrintf("Running zemlauncher version = %s vs required version = %s vs Latest cache version = %s. (required "
              "version will be used) \n",
              running, required, newest);
    logPrintf("Zemlauncher needs an update to required version = %s\n", required);
    if (isFolder(getLauncherCacheDir(params)))
        return useCachedLauncher(params, check, argc, argv, status);
    return downloadAndHandOver(params, check, CachedVersion::kMissing, argc, argv, status);
}

}  // namespace

std::string versionOfMarkerValue(const std::string& value)
{
    const size_t dash = value.find('-');
    return value.substr(0, dash != std::string::npos ? dash : value.find(' '));
}

std::string readVersionMarker(const std::string& programPath)
{
    const int fd = open(programPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    struct stat info {};
    std::string value;
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
        const size_t size = static_cast<size_t>(info.st_size);
        void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data != MAP_FAILED) {
            value = findMarkerValue(static_cast<const char*>(data), size);
            munmap(data, size);
        }
    }
    close(fd);
    return versionOfMarkerValue(value);
}

int decideSelfUpdate(LaunchParams& params, int argc, char** argv, int& status)
{
    status = 0;
    // The launcher checks of this decision and of its hand-over.
    LauncherCheck check;
    findNewestCachedLauncher(params);
    params.versions.runningVersion = VersionNumber();
    parseVersionNumber(params.versions.runningVersion, readVersionMarker(params.storage.programPath).c_str());
    const VersionNumber& running = params.versions.runningVersion;
    const bool requiredEmpty = params.versions.requiredVersion.text.empty();
    if (isSecureLaunch(params)) {
        if (!requiredEmpty && running < params.versions.requiredVersion)
            return endSelfUpdate(params, refuseSecureRun(params), status);
        return 1;
    }
    if (requiredEmpty) {
        if (!(running < params.versions.newestCachedVersion))
            return 1;
        params.versions.requiredVersion = params.versions.newestCachedVersion;
        return useCachedLauncher(params, check, argc, argv, status);
    }
    if (!(running < params.versions.requiredVersion)) {
        logPrintf("Running zemlauncher version = %s vs required version = %s, (no update required) \n",
                  running.text.c_str(), params.versions.requiredVersion.text.c_str());
        return 1;
    }
    return updateTooOldLauncher(params, check, argc, argv, status);
}
