// The one message box of the program: a window where dialogs can show, else printed.
#pragma once

#include "core/message.h"
#include "desktop/guistate.h"

struct LaunchParams;

// Answers 1 (OK, or any information or error box), 6 (Yes) or 7 (No, Escape, closed). Without a
// box the text goes to standard error or output and a yes/no question is answered No at once.
int showMessageBox(LaunchParams* params, int warning, int yesNo, int toStderr, const Message& message);
