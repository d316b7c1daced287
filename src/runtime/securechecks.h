// The checks of an installed runtime that a secure launch relies on instead of downloads.
#pragma once

#include <string>

struct LaunchParams;
struct RuntimeManifest;

// Loads the runtime manifest at `xmlPath` into `manifest` and checks it: 0 good, 2 missing, 13 not loadable or
// not valid; on 2 and 13 `message` says which.
int checkRuntimeXml(LaunchParams& params, RuntimeManifest& manifest, const std::string& xmlPath, std::string& message);

// Checks the package ZIP and the extracted files of the manifest that checkRuntimeXml loaded:
// 0 good, 2 the ZIP is missing, 13 the ZIP or a file is not valid.
int checkRuntimeZip(LaunchParams& params, const RuntimeManifest& manifest, std::string& message);
