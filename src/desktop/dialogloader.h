// The dialog library, loaded once when it is first needed.
#pragma once

#include <cstddef>

#include "desktop/dialogs.h"

// Where the dialogs come from: the launcher opens the copy built into it, the unit tests link them.
using DialogSource = const DialogTable* (*)();
void setDialogSource(DialogSource source);

// The dialogs, loaded on the first call. When they cannot be loaded (the reason is logged), no
// display opens: the run then prints and asks at the terminal as one without a display does.
const DialogTable& loadedDialogs();

// Loads a dialog library held in memory; null after logging why it could not.
const DialogTable* openDialogLibrary(const unsigned char* bytes, size_t size);

// Whether GTK may open a display: DISPLAY is set, or an argument may be one of GTK's own options
// (they all begin with "--"; a lone "--" is the launcher's).
bool displayMayOpen(int argc, char** argv);

// The launcher's built-in copy of the dialog library (only the launcher itself holds one).
const DialogTable* openBuiltInDialogs();
