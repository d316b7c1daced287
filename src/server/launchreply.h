// The site's answer to a launch, resume or join request, read into plain values, and what the
// launcher makes of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"

enum LaunchType : int32_t {
    kLaunchTypeLaunch = 0,
    kLaunchTypeReuse = 1,
    kLaunchTypeSelectSession = 2,
    kLaunchTypeSelectNode = 3,
    kLaunchTypeSelectNodeGroup = 4,
};

// Texts the reply did not give stay empty optionals: some answers depend on their presence.
struct LaunchReply {
    bool isJson = false;
    // The error reply's "code" (0 without one) and the "message" right after it.
    int32_t errorCode = 0;
    std::string errorMessage;

    int32_t state = 0;
    int32_t sharingState = 0;
    int32_t launchType = kLaunchTypeLaunch;
    std::optional<std::string> profileId;
    std::optional<std::string> ip;
    std::optional<std::string> created;
    std::optional<std::string> id;
    std::optional<std::string> nativeUri;
    std::optional<std::string> webClientUrl;
    std::optional<std::string> launchCmdLine;
    // The reply's sessions that can be offered for reuse, in the reply's order.
    std::vector<SessionRecord> sessions;
};

// Reads a reply body. Keys match in any case; a member of another type is ignored and a later
// member of the same key wins.
LaunchReply readLaunchReply(const char* text, size_t length);

enum class ReplyPath {
    kReused,             // a compatible session is reused: nothing to launch
    kNoUri,              // neither a native-client URI nor a web-client URL
    kWebClient,          // open the web-client URL in a browser
    kNeedsNativeClient,  // the web client was asked for, but the session needs the native client
    kNativeClient,       // go on with the native-client URI
};

ReplyPath chooseReplyPath(const LaunchReply& reply, bool preferWebClient);

// The choice the native path asks the user for before the URI can be used.
enum class ReplyChoice { kNone, kNodeGroup, kNode, kSession };

ReplyChoice choiceAskedFor(const LaunchReply& reply);

// What the reply's command line says once its URI was taken.
enum class CommandLineVerdict {
    kGoesOn,
    kNoLongerJoinable,           // a join of a suspended session that stopped sharing
    kStartedInExistingSession,   // the profile runs in a session that already has its client
};

bool commandLineResumes(const LaunchReply& reply);
CommandLineVerdict judgeCommandLine(const LaunchReply& reply);
