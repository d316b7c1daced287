// The launcher proxy: chosen once per run, set on the handle for every transfer.
#pragma once

#include <cstdint>
#include <string>

#include "core/launchparams.h"

// Chooses the proxy for `url` when one is given (nullptr keeps the choice), then sets the
// proxy and the common transfer options on the handle.
void applyProxyOptions(LaunchParams* params, const char* url);

// Chooses the launcher proxy from ZEMLAUNCHER_PROXY or the launch URL's value, once per run.
void configureLauncherProxy(LaunchParams* params, const std::string& url);

// Asks the desktop's proxy settings (libproxy) for the proxy of `url`.
void resolveSystemProxy(LaunchParams* params, const std::string& url);

// Takes proxy credentials from ZEMLAUNCHER_PROXY_CRED.
void applyProxyCredentialsFromEnv(LaunchParams* params);
