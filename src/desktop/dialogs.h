// What the dialog library gives the launcher: the GTK dialogs with their terminal and console
// fall-backs. The library is loaded only when a display may be there or a dialog is asked for,
// so a run that shows none never loads GTK and the libraries it brings.
#pragma once

#include "core/interaction.h"

struct LaunchParams;

struct DialogTable {
    // Initialises GTK with copies of the arguments (GTK takes its own options out of the vector it
    // is given); 1 when a display was opened.
    int (*initialise)(int argc, char** argv);
    // The message box, the credentials dialogs, the trust question and the choosers; the other
    // entries stay null.
    Interaction interaction;
    // The create-shortcut dialog (the terminal's questions need no library).
    int (*showCreateShortcutDialog)(LaunchParams& params);
};

// The library's one entry, found by name when it is loaded.
extern "C" const DialogTable* zemDialogTable();
