// The create-shortcut action: what a shortcut needs, asked at the terminal or in the dialog.
#pragma once

#include <string>

struct LaunchParams;

// A typed server URL, trimmed in place and split into its parts with the default port; the
// refusal text (without a line end) when it is not an http or https URL with a host, else null.
// Without scheme and host the dialog names the host (`hostFirst`), the terminal the scheme.
const char* checkShortcutServerUrl(std::string& url, std::string& scheme, std::string& host, std::string& port,
                                   bool hostFirst);

// 1 when everything is present and checked (the server stored), 3 after a failure (already reported).
int createShortcutFromCommandLine(LaunchParams& params);

// The action's exit status: the terminal in console mode, else the dialog; then the shortcut.
int runCreateShortcutAction(LaunchParams& params);
