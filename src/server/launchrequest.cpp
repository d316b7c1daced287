#include "server/launchrequest.h"

#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>

#include "core/executor.h"
#include "core/launchparams.h"
#include "core/launchurl.h"
#include "core/log.h"
#include "core/masking.h"
#include "core/process.h"
#include "core/texthelpers.h"
#include "desktop/browser.h"
#include "desktop/messagebox.h"
#include "runtime/manifest.h"
#include "server/encoding.h"
#include "server/errorreply.h"
#include "server/launchreply.h"
#include "server/proxy.h"
#include "server/request.h"

namespace {

constexpr char kApiVersion[] = "v2";
constexpr long kHttpOk = 200;
constexpr long kHttpForbidden = 403;

// "/api/<version>" below the site URL, or below scheme, host and port.
std::string apiBaseUrl(const LaunchParams& params, const std::string& apiVersion)
{
    std::string base;
    if (!params.siteUrl.empty()) {
        formatString(base, "%s/api/%s", params.siteUrl.c_str(), apiVersion.c_str());
        return base;
    }
    const int port = static_cast<int>(strtol(params.serverPort.c_str(), nullptr, 10));
    formatString(base, "%s://%s%s/zem/api/%s", params.serverScheme.c_str(), params.serverHost.c_str(),
                 portSuffix(port).c_str(), apiVersion.c_str());
    return base;
}

const std::string& firstNonEmpty(const std::string& first, const std::string& second)
{
    return first.empty() ? second : first;
}

void addQueryValue(std::string& query, const char* key, const std::string& value)
{
    if (value.empty())
        return;
    query += query.empty() ? "?" : "&";
    query += key;
    query += "=" + percentEncoded(value);
}

void showWarning(LaunchParams& params, const std::string& text)
{
    logPrintf("%s", text.c_str());
    showMessageBox(&params, 1, 0, 1, text);
}

void printAndLog(const std::string& text)
{
    printf("%s", text.c_str());
    fflush(stdout);
    logPrintf("%s", text.c_str());
}

// Sends the request with an empty POST body. Returns libcurl's result; on 0 `status` holds the
// site's HTTP status and the reply buffer its answer.
int sendRequest(LaunchParams& params, const std::string& url, long& status)
{
    params.requestBody = RequestBody();
    curl_slist* headers = prepareRequest(&params, kRequestPost, url);
    curl_easy_setopt(params.curl, CURLOPT_HTTPHEADER, headers);
    applyProxyOptions(&params, url.c_str());
    const int result = performRequest(&params);
    status = 0;
    if (result == CURLE_OK) {
        long connectCode = 0;
        readAttemptCodes(params, connectCode, status);
    }
    finishRequest(params, headers);
    return result;
}

int32_t reportTransferFailure(LaunchParams& params, int result)
{
    const char* reason = curl_easy_strerror(static_cast<CURLcode>(result));
    logPrintf("Launcher's server request failed.  Error code %d\n", result);
    printf("\n%s. (%d).\n", reason, result);
    fflush(stdout);
    std::string stored;
    formatString(stored, "Error %d: Unable to obtain launch parameters from server.\n%s", result, reason);
    storeReplyText(params.reply, stored);
    return 0;
}

int32_t reportRefusal(LaunchParams& params, const LaunchReply& reply, long status)
{
    // A reply that is no JSON has no error code and is shown whole.
    std::string text;
    formatString(text, "Launcher's server request failed.  Error code %d (%d)\nServer reply: %s\n",
                 reply.errorCode, static_cast<int>(status),
                 reply.isJson ? reply.errorMessage.c_str() : params.reply.text());
    showWarning(params, text);
    return 0;
}

// What a chooser opened for the reply shows about the launch it belongs to.
void rememberSelectionContext(LaunchParams& params, const LaunchReply& reply)
{
    params.urlSelectProfileId = reply.profileId.value_or("");
    params.urlSelectSessionId = reply.id.value_or("");
}

// 1 when the reply's URI can be used as it is; the choices it asks for end the run for now.
int32_t settleChoice(LaunchParams& params, const LaunchReply& reply)
{
    switch (choiceAskedFor(reply)) {
    case ReplyChoice::kNodeGroup:
        rememberSelectionContext(params, reply);
        exitNotAvailable("The node-group chooser");
    case ReplyChoice::kNode:
        rememberSelectionContext(params, reply);
        exitNotAvailable("The node chooser");
    case ReplyChoice::kSession:
        if (reply.sessions.empty()) {
            params.action = kActionQuietEnd12;
            return 0;
        }
        rememberSelectionContext(params, reply);
        getRuntimeManifest().reset();
        exitNotAvailable("The reuse-session chooser");
    case ReplyChoice::kNone:
        break;
    }
    return 1;
}

int32_t checkCommandLine(LaunchParams& params, const LaunchReply& reply)
{
    if (commandLineResumes(reply)) {
        printf("XSession state is: %d.\n", reply.state);
        fflush(stdout);
        logPrintf("XSession state is: %d, resuming session id=%s.\n", reply.state, getReuseSessionId(params).c_str());
    }
    std::string text;
    switch (judgeCommandLine(reply)) {
    case CommandLineVerdict::kNoLongerJoinable:
        formatString(text, "Remote session is not able to be joined. Session state %d-%d is no longer joinable.\n",
                     reply.sharingState, reply.state);
        showWarning(params, text);
        formatString(text, "XSession state is: %d, no zemc launch required.\n", reply.state);
        printAndLog(text);
        return 0;
    case CommandLineVerdict::kStartedInExistingSession:
        formatString(text, "No local client launch required.  ProfileId %s started in existing session %s.\n",
                     reply.profileId.value_or("").c_str(), reply.id.value_or("").c_str());
        printAndLog(text);
        return 0;
    case CommandLineVerdict::kGoesOn:
        break;
    }
    logPrintf("Launcher launch call to Server was successful.\n");
    return 1;
}

int32_t followNativeUri(LaunchParams& params, const LaunchReply& reply)
{
    const std::string& uri = *reply.nativeUri;
    logPrintf("\nGot launcher properties for Profile:\n\turiZemLauncher: %s\n\tlaunchCmdLine: %s\n",
              maskLaunchUrl(uri).c_str(), reply.launchCmdLine ? reply.launchCmdLine->c_str() : "null");
    if (settleChoice(params, reply) == 0)
        return 0;
    if (!initFromLaunchUrl(params, uri)) {
        std::string text;
        formatString(text, "Failed to initialize Launch Parameters with %s\nLaunch not possible.\n",
                     maskLaunchUrl(uri).c_str());
        showWarning(params, text);
        return 0;
    }
    return checkCommandLine(params, reply);
}

int32_t actOnReply(LaunchParams& params, const LaunchReply& reply)
{
    std::string text;
    switch (chooseReplyPath(reply, params.preferWebClient != 0)) {
    case ReplyPath::kReused:
        formatString(text, "Reusing compatible session %s.  No new session will be launched.\n",
                     reply.id.value_or("").c_str());
        logPrintf("%s", text.c_str());
        showMessageBox(&params, 0, 0, 0, text);
        return 0;
    case ReplyPath::kNoUri:
        showWarning(params, "Launch is not possible because Server did not reply with either a Native Client or "
                            "Web Client URI value.\n");
        return 0;
    case ReplyPath::kNeedsNativeClient:
        showWarning(params, "Web Client launch is not possible because session requires Native Client.\n");
        return 0;
    case ReplyPath::kWebClient:
        openWebClientInBrowser(&params, *reply.webClientUrl);
    case ReplyPath::kNativeClient:
        break;
    }
    return followNativeUri(params, reply);
}

bool isSessionAction(const LaunchParams& params)
{
    return params.action == kActionResume || params.action == kActionJoin;
}

// A resume or join names its session; without one the user would choose it.
std::string sessionActionUrl(const LaunchParams& params)
{
    const bool resume = params.action == kActionResume;
    const std::string sessionId = getReuseSessionId(params);
    if (sessionId.empty())
        exitNotAvailable(resume ? "The resume-session chooser" : "The join-session chooser");
    return buildSessionActionUrl(params, kApiVersion, sessionId, resume ? "resume" : "join");
}

}  // namespace

std::string buildSessionLaunchUrl(const LaunchParams& params, const std::string& apiVersion)
{
    std::string query;
    addQueryValue(query, "CommandMacro", params.commandMacro);
    addQueryValue(query, "SelectedNodeId", firstNonEmpty(params.selectedNodeId, params.chosenNode.id));
    addQueryValue(query, "SelectedNodeGroupId", firstNonEmpty(params.selectedNodeGroupId, params.chosenNodeGroup.id));
    addQueryValue(query, "ReuseSessionId", firstNonEmpty(params.sessionId, params.chosenSharedSession.id));
    if (params.preferWebClient)
        query += query.empty() ? "?clientPreference=2" : "&clientPreference=2";
    return apiBaseUrl(params, apiVersion) + "/sessions/launch/" + percentEncoded(params.profileId) + query;
}

std::string buildSessionActionUrl(const LaunchParams& params, const std::string& apiVersion,
                                  const std::string& sessionId, const char* action)
{
    return apiBaseUrl(params, apiVersion) + "/sessions/" + percentEncoded(sessionId) + "?action=" + action;
}

int32_t requestLaunchParameters(LaunchParams* params)
{
    if (params == nullptr)
        return 0;
    const std::string url = isSessionAction(*params) ? sessionActionUrl(*params)
                                                     : buildSessionLaunchUrl(*params, kApiVersion);
    long status = 0;
    const int result = sendRequest(*params, url, status);
    if (result != CURLE_OK)
        return reportTransferFailure(*params, result);
    const LaunchReply reply = readLaunchReply(params->reply.text(), params->reply.length);
    if (status == kHttpForbidden && params->autoRegister && !isProfileAccessDenied(reply.errorCode, reply.errorMessage))
        exitNotAvailable("Auto-registration");
    if (status != kHttpOk)
        return reportRefusal(*params, reply, status);
    if (!reply.isJson) {
        logPrintf("Launcher launch call to Server was successful.\n");
        return 1;
    }
    return actOnReply(*params, reply);
}
