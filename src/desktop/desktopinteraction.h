// The desktop's answers to what the lower layers ask of the user: GTK dialogs with their
// terminal and console fall-backs.
#pragma once

#include "core/interaction.h"

const Interaction& desktopInteraction();
