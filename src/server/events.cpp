/*
 * Posts launcher events to the site's v1/events URL. The form body comes from a ServerEvent, and
 * the URL ends in a user part that is either base64-wrapped or plainly percent-encoded. Each post
 * sets up the shared transfer with a site cookie and the ZEM digest header, adds proxy options and
 * ten-second limits, and performs it. It then logs the outcome and calls finishRequest.
 * postLaunchEvent is a shorthand that fills only the type and error code.
 */
#include "server/events.h"

#include <cstdlib>
#include <curl/curl.h>

#include "core/encoding.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/texthelpers.h"
#include "core/version.h"
#include "server/authentication.h"
#include "server/digest.h"
#include "server/proxy.h"
#include "server/request.h"
#include "server/transfer.h"

namespace {

// Events are posted on the way to a failure's message too: a site that takes the connection and
// never answers must not hold that message for long. The reset after the post ends the limit.
constexpr long kEventTimeoutSeconds = 10;

// serverEventName reads entry eventType - 1, so this order must follow the event type numbers.
const char* const kEventNames[] = {
    "LauncherStartLaunch",          "LauncherEndLaunchSuccess",        "LauncherEndLaunchError",
    "LauncherStartClearCache",      "LauncherEndClearCacheSuccess",    "LauncherEndClearCacheError",
    "LauncherSelectNodeBegin",      "LauncherSelectNodeComplete",      "LauncherSelectNodeError",
    "LauncherSelectNodeGroupBegin", "LauncherSelectNodeGroupComplete", "LauncherSelectNodeGroupError",
};

bool isNamedType(int32_t type)
{
    // Named types form one contiguous range; every other value is posted as "Verify".
    return type >= kEventStartLaunch && type <= kEventSelectNodeGroupError;
}

bool isSelectionType(int32_t type)
{
    // The six selection types carry profile and session ids in their data field.
    return type >= kEventSelectNodeBegin && type <= kEventSelectNodeGroupError;
}

// Launchers newer than the digest gate in any single part read the base64 user part.
bool wantsEncodedUserPart(const LaunchParams& params)
{
    const VersionNumber& required = params.versions.requiredVersion;
    if (required.text.empty() || !meetsEncodingGate(params))
        return false;
    for (int i = 0; i < 4; ++i) {
        if (required.parts[i] > params.versions.digestGateVersion.parts[i])
            return true;
    }
    return false;
}

void logUserPartFailure(const LaunchParams& params)
{
    logPrintf("Failure to correctly populate USERNAME for REST URI with %s/%s", params.credentials.userName.c_str(),
              params.credentials.credentialItem2.empty() ? "" : "********");
}

std::string encodedUserPart(const LaunchParams& params)
{
    // Example: the user and item become "enc{<b64 user>}_enc{<b64 item>}". After percent-encoding,
    // every "_" becomes "/", which splits the text into path segments.
    std::string joined = "enc{" + base64Encode(params.credentials.userName) + "}_enc{" +
                         base64Encode(params.credentials.credentialItem2) + "}";
    std::string result;
    if (!percentEncode(joined, result)) {
        logUserPartFailure(params);
        return "fake";
    }
    replaceAll(result, "_", "/");
    return result;
}

std::string plainUserPart(const LaunchParams& params)
{
    // When either value is empty the part is empty, so the URL ends at "v1/events/".
    if (params.credentials.userName.empty() || params.credentials.credentialItem2.empty())
        return {};
    std::string user;
    std::string item;
    if (!percentEncode(params.credentials.userName, user) || !percentEncode(params.credentials.credentialItem2, item)) {
        logUserPartFailure(params);
        return "fake/" + percentEncoded(params.credentials.credentialItem2);
    }
    return user + "/" + item;
}

void setUpEventTransfer(LaunchParams* params, const std::string& url, const std::string& body)
{
    Transfer& transfer = *params->transfer;
    // Headers are collected before setUpTransfer, and CURLOPT_HTTPHEADER is set afterwards with
    // the full list.
    addRequestHeader(transfer.headers, "Content-Type: application/x-www-form-urlencoded");
    bindSiteCookie(*params);
    addRequestHeader(transfer.headers, buildZemAuthorizationHeader(params));
    setUpTransfer(*params, url);
    CURL* curl = transfer.handle;
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, transfer.headers);
    // The size must be set before CURLOPT_COPYPOSTFIELDS so libcurl copies that many bytes.
    // Because libcurl keeps its own copy, the caller's temporary body may go away after this
    // returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
}

// The status the site (or a proxy that kept refusing) answered.
long finalStatus(const LaunchParams& params)
{
    long connectCode = 0;
    long status = 0;
    curl_easy_getinfo(params.transfer->handle, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    curl_easy_getinfo(params.transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    // A 407 from the proxy's CONNECT is reported instead of the response code, since no site reply
    // then exists.
    return connectCode == 407 ? connectCode : status;
}

// The event's name is the launcher's own word: it stays readable wherever values are hidden.
Message eventLine(const char* name, const Message& rest)
{
    return "Launcher Post Server event " + ownWords(name) + rest;
}

void logOutcome(LaunchParams& params, const char* name, int result)
{
    // On a transport failure the log line is also stored as the reply text, so later code reading
    // the reply sees the reason.
    if (result != CURLE_OK) {
        const Message line = eventLine(name, formatMessage(" failed. %s. (%d).\n",
                                                           transferErrorText(params, result).c_str(), result));
        logMessage(line);
        storeReplyText(params.transfer->reply, messageText(line));
        return;
    }
    const long status = finalStatus(params);
    // Any 2xx status counts as success.
    if (status >= 200 && status <= 299)
        logMessage(eventLine(name, " was successful.\n"));
    else
        logMessage(eventLine(name, formatMessage(" failed. HTTP status %ld.\n", status)));
}

}  // namespace

const char* serverEventName(int32_t eventType)
{
    return isNamedType(eventType) ? kEventNames[eventType - 1] : "Verify";
}

std::string buildEventBody(const ServerEvent& event, const std::string& clientArguments)
{
    const int32_t type = event.eventType;
    std::string body;
    // Example: kEventSelectNodeComplete gives
    // "data=p1,s1,<version>&type=LauncherSelectNodeComplete&errormsg=<node id>".
    if (isSelectionType(type))
        body = "data=" + percentEncoded(event.selectProfileId) + "," + percentEncoded(event.selectSessionId) + "," + ZEM_VERSION;
    else
        body = std::string("data=") + ZEM_VERSION;
    if (!isNamedType(type))
        return body;
    body += std::string("&type=") + serverEventName(type);
    // Launch events carry the SHA-1 of the client arguments, so an end-of-launch error carries two
    // errormsg fields: the hash, then the error text.
    if (type == kEventStartLaunch || type == kEventEndLaunchSuccess || type == kEventEndLaunchError)
        body += "&errormsg=" + sha1Hex(clientArguments);
    if (type == kEventEndLaunchError || type == kEventEndClearCacheError || type == kEventSelectNodeError) {
        appendFormat(body, "&errorcode=%d", event.errorCode);
        std::string text;
        // The error text is appended only when it can be percent-encoded; the error code is always
        // sent.
        if (percentEncode(event.errorText, text))
            body += "&errormsg=" + text;
    }
    if (type == kEventSelectNodeComplete)
        body += "&errormsg=" + percentEncoded(event.chosenNodeId);
    if (type == kEventSelectNodeGroupComplete)
        body += "&errormsg=" + percentEncoded(event.chosenNodeGroupId);
    return body;
}

std::string buildEventUserPart(const LaunchParams& params)
{
    return wantsEncodedUserPart(params) ? encodedUserPart(params) : plainUserPart(params);
}

std::string buildEventUrl(const LaunchParams& params)
{
    return getServerApiUrl(params, "v1/events/") + buildEventUserPart(params);
}

void postServerEvent(LaunchParams* params, const ServerEvent& event)
{
    // Without a transfer nothing is posted or logged.
    if (params == nullptr || params->transfer == nullptr)
        return;
    const char* name = serverEventName(event.eventType);
    logMessage(eventLine(name, " initiated\n"));
    const std::string url = buildEventUrl(*params);
    setUpEventTransfer(params, url, buildEventBody(event, params->launch.clientArguments));
    // Proxy options come after setUpTransfer, which is given the same URL.
    applyProxyOptions(params, url.c_str());
    curl_easy_setopt(params->transfer->handle, CURLOPT_CONNECTTIMEOUT, kEventTimeoutSeconds);
    curl_easy_setopt(params->transfer->handle, CURLOPT_TIMEOUT, kEventTimeoutSeconds);
    const int result = performRequest(params);
    logOutcome(*params, name, result);
    finishRequest(*params);
}

// All other ServerEvent fields keep their defaults, so selection ids are not filled in.
void postLaunchEvent(LaunchParams& params, int32_t eventType, int32_t errorCode)
{
    ServerEvent event;
    event.eventType = eventType;
    event.errorCode = errorCode;
    postServerEvent(&params, event);
}
