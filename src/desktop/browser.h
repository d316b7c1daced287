// Opening addresses in the user's web browser.
#pragma once

#include <string>
#include <vector>

// The address a help page is opened at: an address without "http://" or "https://" gets
// "http://" in front. 0 when the address names either only after some other text (a browser
// is only ever handed http and https addresses), else 1.
int helpBrowserAddress(const std::string& url, std::string& address);

// How long a browser command is watched before it counts as started.
inline constexpr int kBrowserWaitMilliseconds = 2000;

// Starts one browser command detached from the launcher and watches it for up to
// `waitMilliseconds`: 1 when it started a browser, that is when it could be executed and neither
// ended with a non-zero status nor wrote to its error output within the wait; else 0.
int tryBrowser(const std::vector<std::string>& command, int waitMilliseconds);

// Opens a help page in the first browser command that starts; returns once one did or all failed.
void openUrlInBrowser(const char* url);

// Opens the web client in the first browser command that starts: the run's status, 0 when one
// started, 2 when none did.
int openWebClientInBrowser(const std::string& url);
