/*
 * Builds, performs and finishes the launcher's REST requests on the run's single Transfer held in
 * params. prepareRequest sets the URL, callbacks and buffers through setUpTransfer, then the
 * method, the proxy and safeguards, the authentication lines and the redirect policy.
 * performRequest runs curl_easy_perform and turns a proxy's 407 into a prompt and one retry. On a
 * 403 with autoregistration on, it logs the details. finishRequest frees the header lists and
 * resets the handle. transferErrorText words failures from the error buffer that setUpTransfer
 * hands to libcurl.
 */
#include "server/request.h"

#include <cjson/cJSON.h>
#include <cstring>
#include <functional>
#include <curl/curl.h>

#include "core/interaction.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/texthelpers.h"
#include "server/authentication.h"
#include "server/callbacks.h"
#include "server/errorreply.h"
#include "server/proxy.h"
#include "server/transfer.h"

namespace {

constexpr long kProxyAuthenticationRequired = 407;

bool isContentTypeLine(const char* line)
{
    return startsWithNoCase(makeString(line), "Content-Type:");
}

// Any method other than POST becomes a GET. An empty POST sends empty fields of size 0, so libcurl
// does not call the read callback.
void setRequestMethod(const Transfer& transfer, int32_t method)
{
    CURL* curl = transfer.handle;
    if (method != kRequestPost) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        return;
    }
    if (transfer.body.size() == 0) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        return;
    }
    // Without POST fields libcurl reads the body through the read callback.
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // Clearing the fields a previous request may have left makes libcurl read this body, whose
    // size is given, through the read callback.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body.size()));
}

// A proxy's demand for credentials, seen in the CONNECT code or in a receive error's text,
// becomes status 407 with result 0.
void takeProxyDemand(const LaunchParams& params, long connectCode, int& result, long& status)
{
    // The proxy's demand counts whether it came as the CONNECT code or only as the text of a
    // receive error.
    if (connectCode == kProxyAuthenticationRequired ||
        (result == CURLE_RECV_ERROR && isProxyAuthenticationText(transferErrorText(params, CURLE_RECV_ERROR)))) {
        status = kProxyAuthenticationRequired;
        result = CURLE_OK;
    }
}

// On a redirect to another host libcurl leaves out Authorization and Cookie lines but passes on
// every other line of the list. A request whose authentication added another line (a header-
// authentication line of any name) follows no redirect, so that credential stays with the site.
bool mayFollowRedirects(const curl_slist* authenticationLines)
{
    // Authorization, Cookie and Content-Type lines allow redirects; a list holding, say,
    // "X-Api-Key: k" forbids them. An empty list allows them.
    for (const curl_slist* item = authenticationLines; item != nullptr; item = item->next) {
        const std::string line = makeString(item->data);
        if (!startsWithNoCase(line, "Authorization:") && !startsWithNoCase(line, "Cookie:") &&
            !isContentTypeLine(item->data))
            return false;
    }
    return true;
}

bool replyDeniesProfile(const ReplyBuffer& reply)
{
    // A reply that is not JSON is not a denial; parsed->child is the root's first member.
    cJSON* parsed = cJSON_ParseWithLength(reply.text(), reply.length);
    if (parsed == nullptr)
        return false;
    std::string message;
    const int32_t code = readErrorReply(parsed->child, message);
    const bool denied = isProfileAccessDenied(code, message);
    cJSON_Delete(parsed);
    return denied;
}

Message givenOrEmpty(const std::string& value)
{
    return value.empty() ? Message("<empty>") : quotedValue(value);
}

void logAutoRegistration(const LaunchParams& params)
{
    // A 403 that denies profile access is not logged as an autoregistration case.
    if (replyDeniesProfile(params.transfer->reply))
        return;
    logPrintf("HTTP 403 - Autoregister enabled.\n");
    logMessage("Autoregister fullname: " + givenOrEmpty(params.credentials.fullName) + ".\n");
    logMessage("Autoregister email   : " + givenOrEmpty(params.credentials.email) + ".\n");
}

}  // namespace

void installDebugTrace(LaunchParams& params, int64_t dumpLimit)
{
    Transfer& transfer = *params.transfer;
    CURL* curl = transfer.handle;
    if (!params.flags.verbose) {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
        return;
    }
    // The first-block flag is set only when a positive limit asks for a short dump.
    transfer.trace = TraceState{&params, dumpLimit, static_cast<uint8_t>(dumpLimit > 0 ? 1 : 0), {}};
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, curlDebugTrace);
    // libcurl keeps a pointer into the Transfer, so the trace state must stay in place while the
    // handle uses it.
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &transfer.trace);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
}

void resetTransferBuffers(LaunchParams& params)
{
    clearReplyBuffer(params.transfer->reply);
    params.transfer->replyHeaders = ReplyHeaders();
    // Rewinding the body lets a retry send it again from its first byte.
    params.transfer->body.position = 0;
}

void setUpTransfer(LaunchParams& params, const std::string& url, int64_t dumpLimit)
{
    Transfer& transfer = *params.transfer;
    CURL* curl = transfer.handle;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The buffers are emptied before the callbacks that write into them are set.
    resetTransferBuffers(params);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, curlReadCallback);
    curl_easy_setopt(curl, CURLOPT_READDATA, &transfer.body);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curlWriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer.reply);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, curlHeaderCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer.replyHeaders);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, curlRequestCallback);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer.replyHeaders);
    installDebugTrace(params, dumpLimit);
    // The buffer is zeroed so that an earlier transfer's message is never reported for this one.
    memset(transfer.errorBuffer, 0, sizeof transfer.errorBuffer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
}

std::string transferErrorText(const LaunchParams& params, int result)
{
    // libcurl's limit of one header line (CURL_MAX_HTTP_HEADER).
    if (failedOnLongHeaderLine(params.transfer->replyHeaders, result))
        return "a reply header line longer than 100 KiB";
    // strnlen keeps the read inside the buffer even when it holds no terminator.
    const std::string buffer(params.transfer->errorBuffer,
                             strnlen(params.transfer->errorBuffer, sizeof params.transfer->errorBuffer));
    // libcurl's limit of one trailer line of a chunked reply (4096 bytes with its line end), which
    // it reports as a lack of memory too.
    if (result == CURLE_RECV_ERROR && buffer == "Out of memory in chunked-encoding")
        return "a reply trailer line of 4 KiB or more";
    // libcurl's own detail comes first; its generic text for the code is used only when the buffer
    // is empty.
    if (!buffer.empty())
        return buffer;
    return curl_easy_strerror(static_cast<CURLcode>(result));
}

bool isProxyAuthenticationText(const std::string& errorText)
{
    const std::string lowered = toLower(errorText);
    // The match ignores case through the lowered copy.
    return lowered.find("http code 407 from proxy") != std::string::npos ||
           lowered.find("407 proxy authorization required") != std::string::npos;
}

void addRequestHeader(curl_slist*& headers, const std::string& line)
{
    // Every earlier Content-Type line is dropped by rebuilding the list without them:
    // "Content-Type: a", "X: b" plus "Content-Type: c" gives "X: b", "Content-Type: c".
    if (isContentTypeLine(line.c_str())) {
        curl_slist* kept = nullptr;
        for (const curl_slist* item = headers; item != nullptr; item = item->next) {
            if (!isContentTypeLine(item->data))
                kept = curl_slist_append(kept, item->data);
        }
        curl_slist_free_all(headers);
        headers = kept;
    }
    // A failed append leaves the list as it was.
    if (curl_slist* grown = curl_slist_append(headers, line.c_str()))
        headers = grown;
}

void prepareRequest(LaunchParams* params, int32_t method, const std::string& url)
{
    Transfer& transfer = *params->transfer;
    CURL* curl = transfer.handle;
    // The transfer's buffers and error buffer are reset first, before any option can refer to
    // them.
    setUpTransfer(*params, url);
    // Clears a custom method and upload mode left by an earlier request on the same handle.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    setRequestMethod(transfer, method);

    // Also applies the safeguards; the proxy is chosen for this URL on the run's first request.
    applyProxyOptions(params, url.c_str());
    // Authentication fills the header list before mayFollowRedirects inspects it.
    applyAuthentication(params, transfer.headers, url);

    curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
    // The header list is handed to libcurl later, after the caller adds its own lines.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);

    // Checked before the X-Requested-By line is added, since that line would always forbid
    // redirects.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, mayFollowRedirects(transfer.headers) ? 1L : 0L);
    // Credentials set for the first host are not sent to another host reached by a redirect.
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(curl, CURLOPT_CRLF, 0L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);

    addRequestHeader(transfer.headers, "X-Requested-By: ZEMLauncher");
}

void readAttemptCodes(LaunchParams& params, long& connectCode, long& status)
{
    // Zeroed first so that a failed query reads as 0, not as an earlier value.
    connectCode = 0;
    status = 0;
    curl_easy_getinfo(params.transfer->handle, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    curl_easy_getinfo(params.transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    logPrintf("Curl attempt result -> connect=%d,http=%d\n", static_cast<int>(connectCode), static_cast<int>(status));
}

int performRequest(LaunchParams* params)
{
    logPrintf("Contacting server\n");
    int result = curl_easy_perform(params->transfer->handle);
    long connectCode = 0;
    long status = 0;
    readAttemptCodes(*params, connectCode, status);
    takeProxyDemand(*params, connectCode, result, status);
    // A transfer that failed for any other reason returns libcurl's code unchanged.
    if (result != CURLE_OK && !(result == CURLE_RECV_ERROR && status == kProxyAuthenticationRequired))
        return result;
    if (status == kProxyAuthenticationRequired) {
        // The retry reports its status through an int64_t, which is not passed back from here.
        int64_t retryStatus = status;
        return retryWithProxyCredentials(*params, retryStatus);
    }
    if (status == 403 && params->credentials.autoRegister)
        logAutoRegistration(*params);
    // 0 means the transfer completed; callers read the HTTP status themselves.
    return CURLE_OK;
}

void evaluateCurlAttempt(LaunchParams* params, int& result, int64_t& status)
{
    long connectCode = 0;
    long response = 0;
    readAttemptCodes(*params, connectCode, response);
    takeProxyDemand(*params, connectCode, result, response);
    status = response;
}

int retryWithProxyCredentials(LaunchParams& params, int64_t& status, const std::function<bool()>& beforeRetry)
{
    logPrintf("HTTP 407 - proxy in use and authentication required but no Basic Authentication provided.\n");
    CURL* curl = params.transfer->handle;
    // An answer of 2 from the prompt ends the request with 22 after resetting the handle.
    if (interaction().askProxyCredentials(params) == 2) {
        curl_easy_reset(curl);
        return CURLE_HTTP_RETURNED_ERROR;
    }
    // The first attempt's 407 reply is dropped and the body rewound before the second attempt.
    resetTransferBuffers(params);
    // nullptr keeps the proxy already chosen and sets it again with the credentials just given.
    applyProxyOptions(&params, nullptr);
    // A false answer from beforeRetry ends the request with 23 before anything is sent.
    if (beforeRetry && !beforeRetry())
        return CURLE_WRITE_ERROR;
    int result = curl_easy_perform(curl);
    evaluateCurlAttempt(&params, result, status);
    return result;
}

void finishRequest(LaunchParams& params)
{
    // The lists are freed before the reset, while the handle still points at them.
    params.transfer->freeHeaderLists();
    curl_easy_reset(params.transfer->handle);
}
