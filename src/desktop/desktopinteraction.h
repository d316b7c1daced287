// The desktop's answers to what the lower layers ask of the user: GTK dialogs where they can
// show, else their printed and terminal forms.
#pragma once

#include "core/interaction.h"

const Interaction& desktopInteraction();
