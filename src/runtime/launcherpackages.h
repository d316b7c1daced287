// Newer launcher versions kept in the per-user cache: their names, download, extraction into a
// private folder, signature checks and the search for the newest one. Only a launcher whose
// signed launcher XML and every listed file passed their checks is ever made executable or run.
#pragma once

#include <functional>
#include <string>

#include "core/outcome.h"
#include "core/versionnumber.h"
#include "runtime/manifest.h"

struct LaunchParams;

// What the checks of a cached launcher found, kept by their caller for its run: the version that
// passed last and the launcher XML loaded for it, which names the program to start.
struct LauncherCheck {
    VersionNumber verifiedVersion;
    RuntimeManifest launcherXml;
};

// "zemlauncher-<required version>-<platform>.zip"; both Windows platforms share "windows-all".
std::string getLauncherPackageName(const LaunchParams& params);

// The cache folder of the required version in the runtime root, without a trailing "/".
std::string getLauncherCacheDir(const LaunchParams& params);

// 0 when the cached launcher of the required version is valid (its launcher XML loaded into
// `check`); 1 with the reason in `reason`. A version that passed before with the same `check`
// answers 0 at once, unless forgetVerifiedLauncher was called since.
int verifyLauncherPackage(LaunchParams* params, LauncherCheck& check, Message* reason);
void forgetVerifiedLauncher(LauncherCheck& check);

struct FileLock;

// Takes the lock of the required version's package ("<launcher zip>.lock"), which one run holds
// from the download to the end of the extraction; another run's lock is waited for. The run ends
// with status 2 when the runtime root cannot be made or the lock cannot be had within
// `waitSeconds`.
Outcome lockLauncherPackage(LaunchParams& params, FileLock& lock, int waitSeconds);

// How a failed launcher download is told: shown (a box outside console mode; logged when
// verbose), or only logged, for a run that goes on without the package.
enum class DownloadFailureReport { kShown, kLogged };

// Downloads the required version's package into the runtime root, with `result` 0 or the
// download's result. A run that needs the package ends when it did not arrive, with the error of
// the failed operation and the message to report where the run ends, or with status 2 when the
// runtime root cannot be made or `lock`, the package's lock that the caller holds, let go while
// the user is asked for proxy credentials, cannot be had again (`result` 0). Once it is had again,
// `stillWanted` (when given) answering false stops the download: the run goes on (`result` 0)
// with what another run left meanwhile. A target that could not be written adds the folder and
// the system's reason to the message.
Outcome downloadLauncherPackage(LaunchParams& params, FileLock& lock, int& result,
                                DownloadFailureReport report = DownloadFailureReport::kShown,
                                const std::function<bool()>& stillWanted = {});

// Extracts the downloaded package into a private folder ("<cache folder>.part-XXXXXX", locked while
// in use), checks it there (the launcher XML, every listed file and, when the XML gives them, the
// ZIP's own digests), removes every entry the XML does not list, and only then puts it in place
// as the cache folder: 0 valid, 1 not valid, with `reason` saying why (it is logged). `end` ends the
// run with status 2 (and 1 is returned) when the ZIP cannot be read or a folder or mode cannot be made.
int extractAndVerifyLauncherPackage(LaunchParams& params, LauncherCheck& check, Outcome& end, Message& reason);

// Ends the run (status 2) when the runtime root or the required version's cache folder fails the
// ownership rule: another user could change them after any check.
Outcome refuseUnsafeLauncherFolders(const LaunchParams& params);

// Removes the cache folder of the required version, which failed its check, with a log line,
// unless a running launcher uses it.
void removeBrokenLauncher(LaunchParams& params);

// Gives the verified launcher of the loaded launcher XML, and the listed files of its
// application folder, mode 0755; the run ends with status 2 when the launcher's mode cannot be set.
Outcome ensureExecutablePermissions(LaunchParams& params, LauncherCheck& check);

// Raises `newestCachedVersion` to the newest launcher cache folder in the runtime root.
void findNewestCachedLauncher(LaunchParams& params);

// The version of a cache folder's name ("zemlauncher-12.6.0.1-linux-x64.zip-cache" gives
// "12.6.0.1"); empty when the name is no launcher cache folder.
std::string cachedLauncherVersionText(const std::string& name);

// "Failed to update file permissions:(<path>, 493) (<error text>)\n".
Message permissionFailure(const std::string& path, int error);
