#include "server/request.h"

#include <cjson/cJSON.h>
#include <cstring>
#include <curl/curl.h>

#include "core/interaction.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/texthelpers.h"
#include "server/authentication.h"
#include "server/callbacks.h"
#include "server/errorreply.h"
#include "server/proxy.h"

namespace {

constexpr long kProxyAuthenticationRequired = 407;

bool isContentTypeLine(const char* line)
{
    return startsWithNoCase(makeString(line), "Content-Type:");
}

void setRequestMethod(LaunchParams& params, int32_t method)
{
    CURL* curl = params.curl;
    if (method != kRequestPost) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        return;
    }
    if (params.requestBody.size() == 0) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        return;
    }
    // Without POST fields libcurl reads the body through the read callback.
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(params.requestBody.size()));
}

// A proxy's demand for credentials, seen in the CONNECT code or in a receive error's text,
// becomes status 407 with result 0.
void takeProxyDemand(const LaunchParams& params, long connectCode, int& result, long& status)
{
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
    cJSON* parsed = cJSON_ParseWithLength(reply.text(), reply.length);
    if (parsed == nullptr)
        return false;
    std::string message;
    const int32_t code = readErrorReply(parsed->child, message);
    const bool denied = isProfileAccessDenied(code, message);
    cJSON_Delete(parsed);
    return denied;
}

void logAutoRegistration(const LaunchParams& params)
{
    if (replyDeniesProfile(params.reply))
        return;
    logPrintf("HTTP 403 - Autoregister enabled.\n");
    logPrintf("Autoregister fullname: %s.\n", params.fullName.empty() ? "<empty>" : params.fullName.c_str());
    logPrintf("Autoregister email   : %s.\n", params.email.empty() ? "<empty>" : params.email.c_str());
}

int retryWithProxyCredentials(LaunchParams* params)
{
    logPrintf("HTTP 407 - proxy in use and authentication required but no Basic Authentication provided.\n");
    if (interaction().askProxyCredentials(*params) == 2) {
        curl_easy_reset(params->curl);
        return CURLE_HTTP_RETURNED_ERROR;
    }
    resetTransferBuffers(*params);
    applyProxyOptions(params, nullptr);
    int result = curl_easy_perform(params->curl);
    int64_t status = 0;
    evaluateCurlAttempt(params, result, status);
    return result;
}

}  // namespace

void installDebugTrace(LaunchParams& params, int64_t dumpLimit)
{
    CURL* curl = params.curl;
    if (!params.verbose) {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
        return;
    }
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, curlDebugTrace);
    params.traceDumpNext = dumpLimit > 0 ? 1 : 0;
    params.traceDumpLimit = dumpLimit;
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &params);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
}

void attachErrorBuffer(LaunchParams& params)
{
    memset(params.errorBuffer, 0, sizeof params.errorBuffer);
    curl_easy_setopt(params.curl, CURLOPT_ERRORBUFFER, params.errorBuffer);
}

void resetTransferBuffers(LaunchParams& params)
{
    clearReplyBuffer(params.reply);
    params.requestBody.position = 0;
}

std::string transferErrorText(const LaunchParams& params, int result)
{
    if (params.errorBuffer[0] != '\0')
        return std::string(params.errorBuffer, strnlen(params.errorBuffer, sizeof params.errorBuffer));
    return curl_easy_strerror(static_cast<CURLcode>(result));
}

bool isProxyAuthenticationText(const std::string& errorText)
{
    const std::string lowered = toLower(errorText);
    return lowered.find("http code 407 from proxy") != std::string::npos ||
           lowered.find("407 proxy authorization required") != std::string::npos;
}

void addRequestHeader(curl_slist*& headers, const std::string& line)
{
    if (isContentTypeLine(line.c_str())) {
        curl_slist* kept = nullptr;
        for (const curl_slist* item = headers; item != nullptr; item = item->next) {
            if (!isContentTypeLine(item->data))
                kept = curl_slist_append(kept, item->data);
        }
        curl_slist_free_all(headers);
        headers = kept;
    }
    if (curl_slist* grown = curl_slist_append(headers, line.c_str()))
        headers = grown;
}

curl_slist* prepareRequest(LaunchParams* params, int32_t method, const std::string& url)
{
    CURL* curl = params->curl;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    resetTransferBuffers(*params);
    curl_easy_setopt(curl, CURLOPT_READDATA, params);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, params);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, curlReadCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curlWriteCallback);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    setRequestMethod(*params, method);

    curl_slist* headers = nullptr;
    applyProxyOptions(params, url.c_str());
    applyAuthentication(params, headers, url);

    curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    installDebugTrace(*params);
    attachErrorBuffer(*params);

    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, mayFollowRedirects(headers) ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(curl, CURLOPT_CRLF, 0L);
    if (params->errStream != nullptr)
        curl_easy_setopt(curl, CURLOPT_STDERR, params->errStream);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);

    addRequestHeader(headers, "X-Requested-By: ZEMLauncher");
    return headers;
}

void readAttemptCodes(LaunchParams& params, long& connectCode, long& status)
{
    connectCode = 0;
    status = 0;
    curl_easy_getinfo(params.curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    curl_easy_getinfo(params.curl, CURLINFO_RESPONSE_CODE, &status);
    logPrintf("Curl attempt result -> connect=%d,http=%d\n", static_cast<int>(connectCode), static_cast<int>(status));
}

int performRequest(LaunchParams* params)
{
    logPrintf("Contacting server\n");
    int result = curl_easy_perform(params->curl);
    long connectCode = 0;
    long status = 0;
    readAttemptCodes(*params, connectCode, status);
    takeProxyDemand(*params, connectCode, result, status);
    if (result != CURLE_OK && !(result == CURLE_RECV_ERROR && status == kProxyAuthenticationRequired))
        return result;
    if (status == kProxyAuthenticationRequired)
        return retryWithProxyCredentials(params);
    if (status == 403 && params->autoRegister)
        logAutoRegistration(*params);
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

void finishRequest(LaunchParams& params, curl_slist* headers)
{
    curl_slist_free_all(headers);
    curl_slist_free_all(params.proxyHeaderList);
    params.proxyHeaderList = nullptr;
    curl_easy_reset(params.curl);
}
