// Registering the launch-URL schemes with the user's Firefox profiles and with the desktop.
#pragma once

// 0 when the desktop took both schemes ("gio mime"), 1 otherwise; Firefox failures are only logged.
int registerBrowserSchemes();
