// The one message box of the program, with its console fall-back.
#pragma once

#include <cstdint>
#include <string>

struct LaunchParams;

// Set at start-up when GTK was initialised with a display and "-nogui" was not given.
extern uint8_t guiAvailable;

// Dialogs are shown only with GTK available and outside console mode (no LaunchParams: GTK decides).
bool canShowDialogs(const LaunchParams* params);

// Answers 1 (OK, or any information or error box), 6 (Yes) or 7 (No, Escape, closed). Without a
// box the text goes to standard error or output and a yes/no question is answered No at once.
int showMessageBox(LaunchParams* params, int warning, int yesNo, int toStderr, const std::string& text);
