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

// Fills `version` from the leading digits and dots of `text`. A text without them, or with a
// part past 4294967295, is no version: the text becomes empty and the parts stay as they were.
void parseVersionNumber(VersionNumber& version, const char* text);
VersionNumber versionFrom(const char* text);

// True for a version written exactly: one to four parts of decimal digits separated by single
// dots, each part at most 4294967295. Versions that a site or a launch URL names must be so.
bool isVersionText(const std::string& text);
