// Options that every transfer to the site or through a proxy carries, whoever sets it up.
#pragma once

struct LaunchParams;

// Certificate and host-name checks on for the site and an HTTPS proxy, with the CAs that
// SSL_CERT_FILE and SSL_CERT_DIR name (libcurl itself ignores them); the legacy-renegotiation
// opt-in; a connect time-out and a stall limit; redirects only to http and https.
void applyTransferSafeguards(LaunchParams& params);
