// Names that come from the site or the launch URL and end up in file paths.
#pragma once

#include <string>

// One path component of letters, digits, ".", "_" and "-", other than "." and "..".
bool isSafePathComponent(const std::string& name);

// A relative path of non-empty components, none of them "..": it cannot leave its base folder.
bool isSafeRelativePath(const std::string& path);
