// The authentication dialog and the proxy-credentials prompt, with their terminal forms.
#pragma once

struct LaunchParams;

// 1 OK (checks passed), 2 Cancel, -1 the window was closed otherwise.
int showAuthenticationDialog(LaunchParams& params);

// 1 when proxyUser and proxyPassword are both set afterwards; 2 cancelled or left empty.
int askProxyCredentials(LaunchParams& params);
