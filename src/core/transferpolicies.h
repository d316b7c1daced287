// The policies that shape the run's HTTP transfers.
#pragma once

struct LaunchParams;

// Reads the two policies that shape HTTPS requests: `httpsDefault` and
// `allowLegacyRenegotiation`. Start-up reads them once for the run.
void readTransferPolicies(LaunchParams& params);

// Logs the HTTPS-proxy and legacy-renegotiation settings.
void logHttpsSettings(const LaunchParams& params);
