// The launch URL ("zem12://", "zemsr12://") as launcher state.
#pragma once

#include <string>

struct LaunchParams;

// What reading a launch URL found besides the fields it wrote.
struct LaunchUrlReading {
    int accepted = 0;          // 1 when the text is a launch URL
    bool reachesSite = false;  // its path talks to the site, so the HTTPS settings matter
    bool namesAction = false;  // accepted with a known action: the run carries it out and shows its summary
};

// Reads the URL into the state record; fields written before a refusal stay written. Nothing
// is printed, logged apart from refusals, or changed outside `params`.
LaunchUrlReading readLaunchUrl(LaunchParams& params, const std::string& url);

// What a reading asks for: the HTTPS settings in the log and the summary on standard output.
void announceLaunchUrl(const LaunchParams& params, const LaunchUrlReading& reading);

// Sets the platform texts, reads the URL and announces it: 1 when the text is accepted as a
// launch URL, else 0.
int initFromLaunchUrl(LaunchParams& params, const std::string& url);

// Stores a server URL; a non-empty scheme or host is taken as given, else the URL is split.
void setServerUrl(LaunchParams& params, const std::string& url, const std::string& scheme,
                  const std::string& host, const std::string& port);

// An empty or non-positive server port becomes 443 for https, else 80. True when it changed.
bool defaultServerPort(const std::string& scheme, std::string& port);
bool applyDefaultServerPort(LaunchParams& params);
