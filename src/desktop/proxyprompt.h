// The proxy-credentials prompt: a window where dialogs can show, else the terminal.
#pragma once

struct LaunchParams;

// Called after the proxy refused a request: 1 when proxyUser and proxyPassword are both set
// afterwards, 2 when the user cancelled or left either empty. Credentials that were already
// complete are the ones the proxy refused, so both are asked for again.
int askProxyCredentials(LaunchParams& params);
