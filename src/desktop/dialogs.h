// What the dialog library gives the launcher: the GTK windows alone. Their printed and terminal
// forms are the launcher's own, so a run that cannot load the library does what a run without a
// display does. The library is loaded only when a display may be there, so a run that shows
// nothing never loads GTK and the libraries it brings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/records.h"

struct LaunchParams;

// Every entry but `initialise` is called only where a dialog can show (canShowDialogs), which
// needs a display that the library opened.
struct DialogTable {
    // Initialises GTK with copies of the arguments (GTK takes its own options out of the vector it
    // is given); 1 when a display was opened.
    int (*initialise)(int argc, char** argv);
    // The message box with `text` as it is to read: 1, or 6 (Yes) and 7 (No) for a question.
    int (*showMessageBox)(int warning, int yesNo, const std::string& text);
    int (*showAuthenticationDialog)(LaunchParams& params);
    int (*askProxyCredentials)(LaunchParams& params);
    // The choosers' windows: 1 chosen, 2 left or no match, 7 no list, -1 no window.
    int32_t (*chooseNode)(LaunchParams& params);
    int32_t (*chooseNodeGroup)(LaunchParams& params);
    int32_t (*chooseSuspendedSession)(LaunchParams& params);
    int32_t (*chooseSharedSession)(LaunchParams& params);
    int32_t (*chooseReuseSession)(LaunchParams& params, const std::vector<SessionRecord>& records);
    int (*showCreateShortcutDialog)(LaunchParams& params);
};

// The library's one entry, found by name when it is loaded.
extern "C" const DialogTable* zemDialogTable();
