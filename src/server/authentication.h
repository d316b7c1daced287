// The user's authentication on every request and download.
#pragma once

#include <string>
#include <vector>

struct LaunchParams;
struct curl_slist;

// Appends the chosen mode's header lines to `headers` and sets its options on the handle. The
// user's own credentials (Basic, API key, header lines) are applied only when `url` lies at the
// params' credentialOrigin; any other transfer goes without them.
void applyAuthentication(LaunchParams* params, curl_slist*& headers, const std::string& url = std::string());

// "Authorization: ZEM " and the SHA-1 over the digest key, the user name, "/" and item 2.
std::string buildZemAuthorizationHeader(LaunchParams* params);

// Puts credential item 3 into the handle's cookie engine, bound to the site's host, so a
// redirect to another host never carries it.
void bindSiteCookie(LaunchParams& params);

// The cookie-engine lines of a "name=value; name2=value2" text for one host.
std::vector<std::string> siteCookieLines(const std::string& host, const std::string& cookieText);
