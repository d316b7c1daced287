// Newer launcher versions kept in the per-user cache: their names, download, extraction into a
// private folder, signature checks and the search for the newest one. Only a launcher whose
// signed launcher XML and every listed file passed their checks is ever made executable or run.
#pragma once

#include <string>

struct LaunchParams;

// "zemlauncher-<required version>-<platform>.zip"; both Windows platforms share "windows-all".
std::string getLauncherPackageName(const LaunchParams& params);

// The cache folder of the required version in the runtime root, without a trailing "/".
std::string getLauncherCacheDir(const LaunchParams& params);

// 0 when the cached launcher of the required version is valid (its launcher XML loaded into the
// runtime manifest); 1 with the reason in `reason`. A version that passed before in this run
// answers 0 at once, unless forgetVerifiedLauncher was called since.
int verifyLauncherPackage(LaunchParams* params, std::string* reason);
void forgetVerifiedLauncher();

// Downloads the required version's package into the runtime root: 0, or the download's result.
// With `exitOnFailure` a failed download ends the run with the error of the failed operation.
int downloadLauncherPackage(LaunchParams& params, bool exitOnFailure);

// Extracts the downloaded package into a private folder, checks it there and only then puts it
// in place as the cache folder: 0 valid, 1 not valid. Ends the run with status 2 when the ZIP
// cannot be read or the folder not made.
int extractAndVerifyLauncherPackage(LaunchParams& params);

// Gives the verified launcher of the loaded launcher XML, and the listed files of its
// application folder, mode 0775; ends the run with status 2 when the launcher's mode cannot be set.
void ensureExecutablePermissions(LaunchParams& params);

// Raises `newestCachedVersion` to the newest launcher cache folder in the runtime root.
void findNewestCachedLauncher(LaunchParams& params);

// The version of a cache folder's name ("zemlauncher-12.6.0.1-linux-x64.zip-cache" gives
// "12.6.0.1"); empty when the name is no launcher cache folder.
std::string cachedLauncherVersionText(const std::string& name);

// "Failed to update file permissions:(<path>, 509) (<error text>)\n".
std::string permissionFailure(const std::string& path, int error);
