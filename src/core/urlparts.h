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
std::string base64Decode(const std::string& text);
