// Items of the site's node, node-group and session lists.
#pragma once

#include <cstdint>
#include <string>

struct NodeRecord {
    std::string id;
    std::string hostname;
    int64_t port = 0;
    std::string portText;
    std::string platform;
    int64_t total = 0;
    std::string totalText;
    int64_t cpu = 0;
    std::string cpuText;
    int64_t mem = 0;
    std::string memText;
    std::string friendlyName;
};

struct NodeGroupRecord {
    std::string id;
    std::string name;
    int64_t membersCount = 0;
    std::string membersCountText;
};

struct SessionRecord {
    std::string id;
    std::string userName;
    std::string node;
    int64_t display = 0;
    std::string nodeText;
    int64_t sharingState = 0;
    std::string sharingText;
    int64_t status = 0;
    std::string statusText;
    std::string suspendDescription;
    std::string profileName;
    std::string lastSuspended;
    std::string startTimestamp;
};

const char* sessionStatusName(int64_t status);
std::string sessionNodeText(const std::string& node, int64_t display);

// Copies the stored fields of `source` and derives its display texts; without a source every
// text is emptied and every number set to 0.
void assignSessionRecord(SessionRecord& target, const SessionRecord* source);

// The node, sharing and status texts from the record's stored fields.
void deriveSessionTexts(SessionRecord& record);
