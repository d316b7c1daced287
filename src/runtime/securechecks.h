// The checks of an installed runtime that a secure launch relies on instead of downloads.
#pragma once

#include <string>

#include "core/message.h"

struct LaunchParams;
struct PackageFile;
struct RuntimeManifest;

// Loads the runtime manifest at `xmlPath` into `manifest` and checks it: 0 good, 2 missing, 13 not loadable,
// another user's or not valid; on 2 and 13 `message` says which (and for a missing one, how to install it).
int checkRuntimeXml(LaunchParams& params, RuntimeManifest& manifest, const std::string& xmlPath, Message& message);

// Opens the package ZIP of the manifest that checkRuntimeXml loaded as `package` and checks the
// bytes open there: 0 good, 2 the ZIP is missing (named with the way to install it), 13 it is
// another user's or not valid.
int checkRuntimePackage(LaunchParams& params, const RuntimeManifest& manifest, PackageFile& package,
                        Message& message);

// Checks the package ZIP (as checkRuntimePackage) and the extracted files of the manifest that
// checkRuntimeXml loaded: 0 good, 2 the ZIP is missing, 13 the ZIP or a file is not valid.
int checkRuntimeZip(LaunchParams& params, const RuntimeManifest& manifest, Message& message);
