// Writing a shortcut that starts the launcher for one profile: a desktop file or a bash script.
#pragma once

struct LaunchParams;

// 0 when the desktop file was written (whatever its trust step did); for a script the result of
// its mode change (0, or -1); 87 for a path that names no file or a value a shortcut cannot
// hold; 2 when "~" cannot be expanded; an errno when a folder or the file fails.
int writeShortcut(LaunchParams& params);
