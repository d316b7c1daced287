// Opening addresses in the user's web browser.
#pragma once

#include <string>
#include <vector>

// The address a help page is opened at: an address without "http://" or "https://" gets
// "http://" in front. 0 when the address names either only after some other text (a browser
// is only ever handed http and https addresses), else 1.
int helpBrowserAddress(const std::string& url, std::string& address);

// Starts one browser command detached from the launcher; 1 when its program could be executed.
int startBrowser(const std::vector<std::string>& command);

// Opens a help page in the first browser that starts and returns at once.
void openUrlInBrowser(const char* url);

// Opens the web client in the first browser that starts: the run's status, 0 when one started,
// 2 when none did.
int openWebClientInBrowser(const std::string& url);
