// The request layer: every transfer goes through the run's one Transfer (LaunchParams::transfer).
//
// Calling order of one request: prepareRequest; addRequestHeader for the request's own lines,
// then CURLOPT_HTTPHEADER and any body; applyProxyOptions with the same URL; performRequest;
// on result 0 readAttemptCodes and the reply buffer; finishRequest.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct LaunchParams;
struct curl_slist;

enum RequestMethod : int32_t {
    kRequestGet = 0,
    kRequestPost = 1,
};

// Sets the handle up for one REST request and starts the transfer's header list with the
// authentication lines, then "X-Requested-By: ZEMLauncher".
void prepareRequest(LaunchParams* params, int32_t method, const std::string& url);

// Appends one header line. A Content-Type line replaces one already in the list, so the
// request's own type wins over the API-key mode's form type and never appears twice.
void addRequestHeader(curl_slist*& headers, const std::string& line);

// Performs the prepared transfer; after a proxy's demand for credentials asks for them and
// tries once more (retryWithProxyCredentials). 0 when the transfer completed (whatever the HTTP status), 22 when the
// credentials prompt was cancelled, else libcurl's result.
int performRequest(LaunchParams* params);

// Reads the codes of the transfer just done and turns a proxy's demand for credentials into
// status 407 with result 0.
void evaluateCurlAttempt(LaunchParams* params, int& result, int64_t& status);

// Reads the proxy CONNECT code and the HTTP status and logs the attempt line.
void readAttemptCodes(LaunchParams& params, long& connectCode, long& status);

// After a proxy answered 407: logs so, asks for the proxy's credentials and performs the
// transfer once more, running `beforeRetry` first (false from it ends with 23). 22 when the
// prompt was cancelled (the handle is reset then), else the result of the second attempt, whose
// status goes to `status`.
int retryWithProxyCredentials(LaunchParams& params, int64_t& status, const std::function<bool()>& beforeRetry = {});

// Frees the transfer's header lists and resets the handle for the next request.
void finishRequest(LaunchParams& params);

// The start of every transfer's set-up: the URL, emptied reply and body handed to the read and
// write callbacks, the verbose trace and a cleared error buffer given to libcurl. A positive
// `dumpLimit` keeps a download's trace short: at most that many bytes of its first block are
// dumped, and only the headings of the others.
void setUpTransfer(LaunchParams& params, const std::string& url, int64_t dumpLimit = 0);
void resetTransferBuffers(LaunchParams& params);

// libcurl's text for a failed transfer: its error buffer, else its text for `result`; a reply
// header or trailer line too long for libcurl is named as such, not as the lack of memory it
// reports.
std::string transferErrorText(const LaunchParams& params, int result);

// True when a receive error's text says that the proxy asks for credentials.
bool isProxyAuthenticationText(const std::string& errorText);
