// The run's HTTP client handle, made anew by every launch-URL and command-line parse.
#pragma once

struct LaunchParams;

// Initialises the HTTP library once per process, empties the transfer area and makes a new
// handle. Returns 1, or 0 after printing "Error: Failed to Initialize libcurl.".
int resetTransferHandle(LaunchParams& params);

// Reads the two policies that shape HTTPS requests: `httpsDefault` and
// `allowLegacyRenegotiation`. Start-up reads them once for the run.
void readTransferPolicies(LaunchParams& params);

// Logs the HTTPS-proxy and legacy-renegotiation settings.
void logHttpsSettings(const LaunchParams& params);
