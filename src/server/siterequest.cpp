#include "server/siterequest.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <curl/curl.h>
#include <string>

#include "core/interaction.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/masking.h"
#include "core/texthelpers.h"
#include "server/errorreply.h"
#include "server/proxy.h"
#include "server/request.h"
#include "server/transfer.h"

namespace {

// More of a refused reply helps nobody in a message box or on a terminal.
constexpr size_t kShownReplyLength = 1024;
constexpr long kHttpUnauthorized = 401;

bool isBlank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Masked whole before it is cut: a secret that the cut would split is hidden all the same, and
// the cut can only fall inside a mask, never inside a secret.
std::string shownReply(const LaunchParams& params, const std::string& text)
{
    const std::string masked = maskSecrets(params, text);
    return masked.size() <= kShownReplyLength ? masked : masked.substr(0, kShownReplyLength) + "...";
}

}  // namespace

int sendSiteRequest(LaunchParams& params, const SiteRequest& request, long& status)
{
    Transfer& transfer = *params.transfer;
    transfer.body = RequestBody();
    prepareRequest(&params, request.method, request.url);
    for (const std::string& line : request.headerLines)
        addRequestHeader(transfer.headers, line);
    if (request.postFields != nullptr) {
        curl_easy_setopt(transfer.handle, CURLOPT_POSTFIELDS, request.postFields->c_str());
        curl_easy_setopt(transfer.handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.postFields->size()));
    }
    curl_easy_setopt(transfer.handle, CURLOPT_HTTPHEADER, transfer.headers);
    applyProxyOptions(&params, request.url.c_str());
    const int result = performRequest(&params);
    status = 0;
    // performRequest logged the attempt line already.
    if (result == CURLE_OK)
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    finishRequest(params);
    return result;
}

Message refusalText(const LaunchParams& params, const ReplyBuffer& reply, long status, bool wholeReplyWithoutCode)
{
    int32_t code = 0;
    std::string message;
    cJSON* parsed = cJSON_ParseWithLength(reply.text(), reply.length);
    if (parsed != nullptr)
        code = readErrorReply(parsed->child, message);
    if (parsed == nullptr || (code == 0 && wholeReplyWithoutCode))
        message = reply.text();
    cJSON_Delete(parsed);
    // The code is the site's, so a value: it may echo a secret as well as the reply may.
    Message text = formatMessage("Launcher's server request failed.  Error code %s (%d)\nServer reply: %s\n",
                                 std::to_string(code).c_str(), static_cast<int>(status),
                                 shownReply(params, message).c_str());
    // A bare 401 is the site's whole answer to credentials it does not accept.
    if (status == kHttpUnauthorized && isBlank(reply.text()))
        text += "The site refused the credentials: check the user name and password (or the API key, header "
                "or Kerberos ticket) that the launcher was given.\n";
    return text;
}

void showWarning(LaunchParams& params, const Message& message)
{
    logMessage(message);
    interaction().showMessageBox(&params, 1, 0, 1, message);
}

int32_t reportRequestFailure(LaunchParams& params, int result, const char* requestName, const char* purpose)
{
    // The library's words may quote a proxy or site address given with credentials.
    const std::string reason = maskSecrets(params, transferErrorText(params, result));
    logMessage("Launcher's server request" + ownWords(requestName) +
               formatMessage(" failed.  Error code %d\n", result));
    showWarning(params,
                "Unable to " + ownWords(purpose) + formatMessage(" server: %s (error %d).\n", reason.c_str(), result));
    std::string stored;
    formatString(stored, "Error %d: Unable to %s server.\n%s", result, purpose, reason.c_str());
    storeReplyText(params.transfer->reply, stored);
    return 0;
}
