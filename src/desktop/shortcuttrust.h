// What a shortcut starts, and the desktop-trust step that follows a written desktop file.
#pragma once

#include <string>

struct LaunchParams;

// The launcher executable a shortcut starts: the parent when it is a launcher (the run was
// handed over), else ZEMLAUNCHER_BASE, else this program; resolved when it can be.
std::string shortcutLauncherTarget(const LaunchParams& params);

// Marks a written desktop file trusted with the helper script beside the launcher, or with a
// private copy of the built-in one; only logged, whatever happens.
void trustDesktopFile(const LaunchParams& params, const std::string& target, const std::string& location);

// The built-in helper script, written out unchanged.
extern const char* const kDesktopHelperScript;
