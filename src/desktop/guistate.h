// Whether dialogs can be shown in this run.
#pragma once

#include <cstdint>

struct LaunchParams;

// Set at start-up when GTK was initialised with a display and "-nogui" was not given.
extern uint8_t guiAvailable;

// Dialogs are shown only with GTK available and outside console mode (no LaunchParams: GTK decides).
bool canShowDialogs(const LaunchParams* params);
