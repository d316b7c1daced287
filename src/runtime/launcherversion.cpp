/*
 * Asks the site's API for the launcher version it wants run, and checks the reply.
 * getLauncherVersion sets up the transfer handle kept in LaunchParams for a GET and performs it.
 * evaluateReply then turns the transport result, the HTTP status and the body into either a
 * version or a reason. finishRequest is called before either outcome is acted on. A body counts
 * only when readVersionReply finds version text in it once the blanks around it are trimmed.
 */
#include "runtime/launcherversion.h"

#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>

#include "core/launchparams.h"
#include "core/log.h"
#include "core/terminaltext.h"
#include "core/texthelpers.h"
#include "core/versionnumber.h"
#include "server/proxy.h"
#include "server/request.h"
#include "server/transfer.h"

namespace {

constexpr long kHttpOk = 200;

void setUpVersionRequest(LaunchParams& params, const std::string& url)
{
    setUpTransfer(params, url);
    curl_easy_setopt(params.transfer->handle, CURLOPT_HTTPGET, 1L);
    // The proxy options also switch certificate checks on: the version decides what runs next.
    applyProxyOptions(&params, url.c_str());
}

// The reason of a request that gave no version, or empty when it gave one in `version`.
Message evaluateReply(LaunchParams& params, int result, std::string& version)
{
    // A transport failure also stores its own message as the reply text, so the reply buffer holds
    // the reason, not a partial body.
    if (result != CURLE_OK) {
        const Message failure = formatMessage("Launcher's Server get launcher version failed. %s. (%d).\n",
                                              transferErrorText(params, result).c_str(), result);
        storeReplyText(params.transfer->reply, messageText(failure));
        return failure;
    }
    long status = 0;
    curl_easy_getinfo(params.transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    // Any status but 200 gives a reason and leaves the body unread, even when the body holds a
    // version.
    if (status != kHttpOk)
        return formatMessage("Launcher's Server get launcher version failed. HTTP status %ld.\n", status);
    const ReplyBuffer& reply = params.transfer->reply;
    version = readVersionReply(std::string(reply.text(), reply.length));
    if (version.empty())
        return "Launcher's Server get launcher version failed. The reply is not a version.\n";
    return Message();
}

}  // namespace

std::string readVersionReply(const std::string& body)
{
    std::string text = body;
    trimLeft(text);
    trimRight(text);
    return isVersionText(text) ? text : std::string();
}

std::string launcherVersionUrl(const LaunchParams& params)
{
    return getServerApiUrl(params, "v2/site/compatibility/launcherversion/");
}

int getLauncherVersion(LaunchParams* params, std::string* version, Message& failure)
{
    if (params == nullptr || params->transfer == nullptr)
        return -1;
    const std::string url = launcherVersionUrl(*params);
    setUpVersionRequest(*params, url);
    const int result = performRequest(params);
    std::string answer;
    failure = evaluateReply(*params, result, answer);
    // This runs before the failure is logged or the version is handed on, whichever way the reply
    // went.
    finishRequest(*params);
    if (!messageIsEmpty(failure)) {
        logMessage(failure);
        // 0, not -1: a request was made but gave no version; -1 is kept for a missing LaunchParams
        // or handle.
        return 0;
    }
    if (params->flags.verbose)
        logPrintf("Launcher's Server get launcher version succeeded.\n");
    if (version != nullptr)
        *version = answer;
    else
        printMessage(stdout, quotedValue(answer) + "\n");
    return 1;
}
