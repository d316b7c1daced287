// Splitting URLs into their parts, and standard base64 decoding.
#pragma once

#include <string>

struct UrlParts {
    std::wstring rest;
    std::wstring scheme;
    std::wstring host;
    std::wstring port;
    std::wstring user;
    std::wstring password;
};

UrlParts parseUrlParts(const std::string& url);

// The bytes a part was read from, those past ASCII included (narrow ends at the first of them).
std::string urlPartBytes(const std::wstring& part);

// Whether the address begins with "http://" or "https://" (in any case): the only addresses a
// browser is handed.
bool isHttpAddress(const std::string& url);

// "scheme://host:port" of a URL in lower case, the port filled in from the scheme (443 for
// https, else 80); empty without a scheme or a host.
std::string urlOrigin(const std::string& url);
std::string base64Decode(const std::string& text);
