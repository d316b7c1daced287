/*
 * Registers the current user with the site once per run by posting a JSON body to the login
 * endpoint under the server address. The tried flag and the stored 403 message live in the params.
 * A later call therefore only reports the earlier outcome without sending anything. A 200 reply is
 * accepted only when its JSON holds a login of two or more characters. A 403 reply's message is
 * kept for that later report, and any other failure is shown as a warning.
 */
#include "server/autoregistration.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <curl/curl.h>

#include "core/launchparams.h"
#include "core/log.h"
#include "core/terminaltext.h"
#include "core/texthelpers.h"
#include "server/errorreply.h"
#include "server/request.h"
#include "server/siterequest.h"
#include "server/transfer.h"

namespace {

constexpr long kHttpOk = 200;
constexpr long kHttpForbidden = 403;

std::string registrationUrl(const LaunchParams& params)
{
    // Always below the server address, never below a site URL.
    return getServerAddress(params, PortPart::kWhenPositive) + "/zem/api/v2/users/login";
}

// Returns 0, so a repeated attempt counts as a failure, and it shows the refusal text kept from
// the first attempt's 403, if any.
int32_t reportAlreadyTried(const LaunchParams& params)
{
    printAndLog("Auto Create User already attempted - will only try once.\n");
    if (!params.credentials.forbiddenReplyText.empty())
        printAndLog(formatMessage("Server Response: %s\n", params.credentials.forbiddenReplyText.c_str()));
    return 0;
}

void keepForbiddenMessage(LaunchParams& params)
{
    // The message is kept only when the reply's code is 1. Example: {"code":1,"message":"X"}
    // stores "X", while code 2 stores nothing.
    cJSON* parsed = cJSON_ParseWithLength(params.transfer->reply.text(), params.transfer->reply.length);
    if (parsed == nullptr)
        return;
    std::string message;
    if (readErrorReply(parsed->child, message) == 1)
        params.credentials.forbiddenReplyText = message;
    cJSON_Delete(parsed);
}

int32_t readRegistration(const LaunchParams& params)
{
    const RegisteredUser user = readRegistrationReply(params.transfer->reply.text(), params.transfer->reply.length);
    if (!user.isJson) {
        logPrintf("Unable to convert response to JSON.\n<<response:\n%s\n>>\n", params.transfer->reply.text());
        return 0;
    }
    // A reply object with no members, or a login of zero or one character, counts as not
    // registered even when the status was 200.
    if (!user.hasMembers || user.login.size() < 2) {
        logPrintf("Unable to autoregister login properly.\n<<response:\n%s\n>>\n", params.transfer->reply.text());
        return 0;
    }
    logPrintf("User %s logged in as %s [%s].\n", user.login.c_str(), user.name.c_str(), user.email.c_str());
    return 1;
}

}  // namespace

std::string buildRegistrationBody(const std::string& fullName, const std::string& email)
{
    // Empty values are left out, so two empty inputs give an object with no members.
    cJSON* body = cJSON_CreateObject();
    if (!fullName.empty())
        cJSON_AddStringToObject(body, "fullName", fullName.c_str());
    if (!email.empty())
        cJSON_AddStringToObject(body, "email", email.c_str());
    char* printed = cJSON_Print(body);
    std::string text = makeString(printed);
    cJSON_free(printed);
    cJSON_Delete(body);
    return text;
}

RegisteredUser readRegistrationReply(const char* text, size_t length)
{
    RegisteredUser user;
    cJSON* parsed = cJSON_ParseWithLength(text, length);
    if (parsed == nullptr)
        return user;
    user.isJson = true;
    // hasMembers counts any member, even one that is not a string.
    user.hasMembers = parsed->child != nullptr;
    const cJSON* member = nullptr;
    cJSON_ArrayForEach(member, parsed) {
        if (!cJSON_IsString(member) || member->string == nullptr)
            continue;
        // Keys match in any case; a later string member with the same key overwrites an earlier
        // one.
        for (auto [key, target] : {std::pair{"login", &user.login}, {"name", &user.name}, {"email", &user.email}}) {
            if (compareNoCase(member->string, key) == 0)
                *target = makeString(member->valuestring);
        }
    }
    cJSON_Delete(parsed);
    return user;
}

int32_t autoCreateUser(LaunchParams* params)
{
    if (params == nullptr)
        return 0;
    if (params->flags.autoRegisterTried)
        return reportAlreadyTried(*params);
    // The flag is set before the request goes out, so a transport failure also uses up the single
    // try. The old message is cleared so a stale refusal is not shown.
    params->flags.autoRegisterTried = 1;
    params->credentials.forbiddenReplyText.clear();

    const std::string body = buildRegistrationBody(params->credentials.fullName, params->credentials.email);
    SiteRequest request;
    request.method = kRequestPost;
    request.url = registrationUrl(*params);
    // "Expect: " with no value stops libcurl from adding "Expect: 100-continue" to the POST.
    request.headerLines = {"Accept: application/json,text/plain", "Content-Type: application/json", "Expect: "};
    request.postFields = &body;
    long status = 0;
    const int result = sendSiteRequest(*params, request, status);
    // Only a complete reply is read.
    if (result != CURLE_OK)
        return reportRequestFailure(*params, result, " (Auto Create User)", "Automatically register User with");
    if (status == kHttpOk)
        return readRegistration(*params);
    // A 403 keeps the site's message and still falls through to the warning.
    if (status == kHttpForbidden)
        keepForbiddenMessage(*params);
    showWarning(*params, refusalText(*params, params->transfer->reply, status, true));
    return 0;
}
