// Options that every transfer to the site or through a proxy carries, whoever sets it up.
#pragma once

#include <cstdint>

struct LaunchParams;

// A transfer whose average speed stays below this over the window is given up: a site that
// drips its answer must not hold a launch for ever, while a slow line still gets its runtime.
inline constexpr uint64_t kStallBytesPerSecond = 1024;
inline constexpr int64_t kStallWindowSeconds = 60;

// Certificate and host-name checks on for the site and an HTTPS proxy, with the CAs that
// SSL_CERT_FILE and SSL_CERT_DIR name (libcurl itself ignores them); the legacy-renegotiation
// opt-in; a connect time-out and a stall limit; only http and https, for redirects too.
void applyTransferSafeguards(LaunchParams& params);
