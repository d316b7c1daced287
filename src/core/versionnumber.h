// Dotted launcher versions such as 12.5.4.9877, ordered part by part.
#pragma once

#include <cstdint>
#include <string>

class VersionNumber {
public:
    VersionNumber();
    VersionNumber(const VersionNumber& other);
    VersionNumber& operator=(const VersionNumber& other) = default;
    virtual ~VersionNumber() = default;

    bool operator<(const VersionNumber& other) const;
    void updateText();

    std::string text;
    std::string pattern;
    uint32_t parts[4];
};

void parseVersionNumber(VersionNumber& version, const char* text);
VersionNumber versionFrom(const char* text);
