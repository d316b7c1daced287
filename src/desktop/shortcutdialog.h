// The create-shortcut dialog: where, for which server and profile, with which authentication.
#pragma once

struct LaunchParams;

// 1 Create (the values stored in `params`), 2 Cancel or closed, -1 when no window could be made.
int showCreateShortcutDialog(LaunchParams& params);
