// Secrets never reach the log in the clear: these helpers make the masked forms.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct LaunchParams;

// Every text for the log or the trace: URL passwords hidden, and every secret of the run (the
// password, credential items 2 to 4 and each cookie value of item 3, the passwords of the
// launcher's proxy, of the client's proxy (launch URL, "-proxyurl", ZEM_PROXY and ZEM_PROXY_CRED)
// and of the site URL, API keys, the values of header-authentication lines) hidden in plain,
// percent-encoded, JSON-escaped and base64 form. An item shorter than 4 characters is hidden only
// where it stands as a whole word.
std::string maskSecrets(const LaunchParams& params, const std::string& text);

// Whether the run's secrets are more than the search may hold: maskSecrets then hides every line
// of a text whole, keeping only its line ends.
bool secretsBeyondBounds(const LaunchParams& params);

// The same for a text that goes on from `before`, which was shown already (as the blocks of a
// transfer follow each other), together with the credential items and proxy values of every
// launch URL: every rule reads `before + text` as it came, so none hides part of a secret that
// another would then miss. A secret, URL or launch value begun in `before` is still hidden in
// `text`; a value cut off by the end of `text` hides its last item (a URL value: all of it) to
// that end, and the first three or more characters of a form that `text` ends with are hidden
// too, since the form may go on in the text after it.
std::string maskSecretsContinuing(const LaunchParams& params, const std::string& before, const std::string& text);

// The end of `text` that the text going on from it needs as its `before` for
// maskSecretsContinuing: at least its last `keep` characters and enough for any short form of a
// secret, from where a long form or a URL's authority that runs to its end began, and,
// when a launch URL's credential value runs to its end, that value's key with a stand-in for its
// items before those characters, or a URL value that runs to its end, from its key. So the text
// carried stays short however long the texts run.
std::string carriedText(const LaunchParams& params, const std::string& text, size_t keep);

std::string maskApiKey(const std::string& key);
std::string maskUrlPassword(const std::string& url);
std::string maskLaunchUrl(const std::string& url);
// The same for a URL that may quote the run's secrets: they are hidden first, in the URL as it
// came, so that no item or password rule cuts one before the search has seen it whole.
std::string maskLaunchUrl(const LaunchParams& params, const std::string& url);
// A launch-URL value that holds a URL (a proxy or the site URL; plain, in braces or "enc" with
// base64 text in braces) as the terminal and the log may show it: the run's secrets and the URL's
// password hidden, an "enc" value whole when its URL has a password or it cannot be decoded.
std::string maskLaunchUrlValue(const LaunchParams& params, const std::string& value);
// Every argument as the log may show it: secret option values and launch-URL items hidden.
std::vector<std::string> maskArguments(const std::vector<std::string>& arguments);
std::string maskArgumentsLine(const std::vector<std::string>& arguments);

// A "user:password" text for the log: everything after the first ":" hidden.
std::string maskCredentialPair(const std::string& text);

// A header line "Name: value" with its value hidden; a line without ":" is hidden whole.
std::string maskHeaderLine(const std::string& line);
