// The one message box of the program, with its console fall-back.
#pragma once

#include <cstdint>
#include <string>

struct LaunchParams;

// Set at start-up when GTK was initialised with a display and "-nogui" was not given.
extern uint8_t guiAvailable;

// Answers 1 (OK), 6 (Yes) or 7 (No).
int showMessageBox(LaunchParams* params, int warning, int yesNo, int toStderr, const std::string& text);
