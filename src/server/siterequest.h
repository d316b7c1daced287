// One REST request to the site on the run's handle, from set-up to reset, and the one form in
// which a refusal by the site is reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/message.h"

struct LaunchParams;
struct ReplyBuffer;

// What a request adds to the common set-up: its own header lines and, for a POST with a body,
// the body text (which must outlive the call).
struct SiteRequest {
    int32_t method = 0;
    std::string url;
    std::vector<std::string> headerLines;
    const std::string* postFields = nullptr;
};

// Sends the request through the request layer (TLS verification on, proxy, authentication) and
// resets the handle afterwards. Returns libcurl's result; on 0 `status` holds the HTTP status and
// the reply buffer the site's answer.
int sendSiteRequest(LaunchParams& params, const SiteRequest& request, long& status);

// "Launcher's server request failed. ..." with the error reply's code and message, or with 0 and
// the whole reply text when the reply is no JSON (or, with `wholeReplyWithoutCode`, names no
// code). The reply is masked, then a long one is cut.
Message refusalText(const LaunchParams& params, const ReplyBuffer& reply, long status, bool wholeReplyWithoutCode);

// Logs the message and shows it as a warning (on standard error without a display).
void showWarning(LaunchParams& params, const Message& message);

// A transfer that failed: the log line, libcurl's text on standard output, and "Error %d: Unable
// to <purpose> server." in the reply buffer for the caller. Answers 0.
int32_t reportRequestFailure(LaunchParams& params, int result, const char* requestName, const char* purpose);
