// Launch, cache and node-choice events posted to the site; their outcome never stops a run.
#pragma once

#include <cstdint>
#include <string>

struct LaunchParams;

enum ServerEventType : int32_t {
    kEventVerify = 0,
    kEventStartLaunch = 1,
    kEventEndLaunchSuccess = 2,
    kEventEndLaunchError = 3,
    kEventStartClearCache = 4,
    kEventEndClearCacheSuccess = 5,
    kEventEndClearCacheError = 6,
    kEventSelectNodeBegin = 7,
    kEventSelectNodeComplete = 8,
    kEventSelectNodeError = 9,
    kEventSelectNodeGroupBegin = 10,
    kEventSelectNodeGroupComplete = 11,
    kEventSelectNodeGroupError = 12,
};

struct ServerEvent {
    int32_t eventType = kEventVerify;
    int32_t errorCode = 0;
    std::string errorText;
    std::string chosenNodeId;
    std::string chosenNodeGroupId;
    std::string selectProfileId;
    std::string selectSessionId;
};

// The name sent as "type" and written to the log; "Verify" for any type outside 1 to 12.
const char* serverEventName(int32_t eventType);

// The form body of an event; every outside value in it is percent-encoded.
std::string buildEventBody(const ServerEvent& event, const std::string& clientArguments);

// The user part that follows "events/" in the URL: base64 forms for launchers that ask for
// them, else the plain user name and item 2, or nothing when either is missing.
std::string buildEventUserPart(const LaunchParams& params);

// The events URL with its user part.
std::string buildEventUrl(const LaunchParams& params);

// Posts the event and logs its outcome; an HTTP status outside 2xx counts as a failure.
void postServerEvent(LaunchParams* params, const ServerEvent& event);

// Posts an event that carries no texts, as the start and the end of a launch do.
void postLaunchEvent(LaunchParams& params, int32_t eventType, int32_t errorCode);
