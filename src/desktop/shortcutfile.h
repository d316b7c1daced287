// Writing a shortcut that starts the launcher for one profile: a desktop file or a bash script.
#pragma once

struct LaunchParams;

// 0 when the file was written (a desktop file whatever its trust step did), and never 0 when it
// was not: -1 when its mode cannot be set; 87 for a path that names no file or a value a shortcut
// cannot hold; 2 when "~" cannot be expanded; an errno (1 is EPERM) when a folder or the file fails.
int writeShortcut(LaunchParams& params);
