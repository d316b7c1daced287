#include "runtime/launcheractions.h"

#include <cstdio>

#include "core/launchparams.h"
#include "runtime/downloads.h"
#include "runtime/launcherpackages.h"
#include "runtime/launcherversion.h"
#include "runtime/manifest.h"

namespace {

constexpr int kNoCacheStatus = 2;
constexpr int kNoServerVersionStatus = 1;
constexpr int kInvalidPackageStatus = 3;
constexpr int kInvalidCacheStatus = 87;
const char kNoCache[] = "No local cache version available.\n";

// Asks the site; a site that gives no version ends the run.
void askServerVersion(LaunchParams& params, std::string* version)
{
    std::string failure;
    if (getLauncherVersion(&params, version, failure) == 1)
        return;
    fputs(failure.empty() ? "Launcher's Server get launcher version failed.\n" : failure.c_str(), stderr);
    exitLauncher(kNoServerVersionStatus);
}

}  // namespace

void reportCachedVersion(LaunchParams& params)
{
    findNewestCachedLauncher(params);
    if (params.newestCachedVersion.text.empty()) {
        printf("%s", kNoCache);
        exitLauncher(kNoCacheStatus);
    }
    printf("%s\n", params.newestCachedVersion.text.c_str());
    exitLauncher(0);
}

void reportServerVersion(LaunchParams& params)
{
    askServerVersion(params, nullptr);
    exitLauncher(0);
}

void reportLauncherPath(LaunchParams& params)
{
    findNewestCachedLauncher(params);
    if (params.newestCachedVersion.text.empty()) {
        printf("%s", kNoCache);
        exitLauncher(kNoCacheStatus);
    }
    params.requiredVersion = params.newestCachedVersion;
    std::string reason;
    if (verifyLauncherPackage(&params, &reason) != 0) {
        printf("Local cache %s is invalid. %s\n", params.requiredVersion.text.c_str(), reason.c_str());
        exitLauncher(kInvalidCacheStatus);
    }
    const RuntimeManifest& manifest = getRuntimeManifest();
    printf("%s%s\n", manifest.getPackageDir().c_str(), manifest.getLaunchName().c_str());
    exitLauncher(0);
}

void fetchServerLauncher(LaunchParams& params, bool download)
{
    std::string version;
    askServerVersion(params, &version);
    parseVersionNumber(params.requiredVersion, version.c_str());
    if (!download) {
        printf("%s\n", launcherPackageUrl(params, getLauncherPackageName(params)).c_str());
        exitLauncher(0);
    }
    printf("Attempting to download version launcher version %s ...", params.requiredVersion.text.c_str());
    fflush(stdout);
    const int result = downloadLauncherPackage(params, false);
    if (result != 0) {
        printf("(Failed)\n");
        exitLauncher(result);
    }
    printf("(Success)\nExtracting contents... ");
    fflush(stdout);
    if (extractAndVerifyLauncherPackage(params) != 0) {
        printf("(Failed)\n");
        exitLauncher(kInvalidPackageStatus);
    }
    printf("(Success)\n");
    exitLauncher(0);
}
