// The authentication dialog and the proxy-credentials prompt, with its terminal form.
#pragma once

struct LaunchParams;

// 1 OK with its checks passed (the choice is stored), 2 Cancel or Escape, -1 the window was
// closed otherwise.
int showAuthenticationDialog(LaunchParams& params);

// Called after the proxy refused a request: 1 when proxyUser and proxyPassword are both set
// afterwards, 2 when the user cancelled or left either empty. Credentials that were already
// complete are the ones the proxy refused, so both are asked for again.
int askProxyCredentials(LaunchParams& params);
