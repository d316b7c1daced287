// What a shortcut starts, and the desktop-trust step that follows a written desktop file.
#pragma once

#include <string>
#include <sys/stat.h>

struct LaunchParams;

// The launcher executable a shortcut starts: the parent when it is a launcher (the run was
// handed over), else ZEMLAUNCHER_BASE, else this program; resolved when it can be.
std::string shortcutLauncherTarget(const LaunchParams& params);

// Marks the desktop file the run wrote (`written`) trusted with a private copy of the helper
// script beside the launcher, when no other user can change it, or of the built-in one. The helper
// is handed the path only in a folder no other user can change, and only while the path still
// names that file: it changes the mode of what the path names. Only logged, whatever happens.
void trustDesktopFile(const LaunchParams& params, const std::string& target, const std::string& location,
                      const struct stat& written);

// The built-in helper script, written out unchanged.
extern const char* const kDesktopHelperScript;
