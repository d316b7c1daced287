// The authentication dialog and the proxy-credentials window.
#pragma once

struct LaunchParams;

// 1 OK with its checks passed (the choice is stored), 2 Cancel or Escape, -1 the window was
// closed otherwise.
int showAuthenticationDialog(LaunchParams& params);

// The proxy's user name and password in a window: 1 when both were given (and stored), 2 when the
// user cancelled or left either empty.
int askProxyCredentialsInWindow(LaunchParams& params);
