// The checks of an installed runtime that a secure launch relies on instead of downloads.
#pragma once

#include <string>

struct LaunchParams;

// Loads and checks the runtime manifest at `xmlPath`: 0 good, 2 missing, 13 not loadable or
// not valid; on 2 and 13 `message` says which.
int checkRuntimeXml(LaunchParams& params, const std::string& xmlPath, std::string& message);

// Checks the package ZIP and the extracted files of the manifest that checkRuntimeXml loaded:
// 0 good, 2 the ZIP is missing, 13 the ZIP or a file is not valid.
int checkRuntimeZip(LaunchParams& params, std::string& message);
