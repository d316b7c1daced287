/*
 * Applies the user's authentication to one request, picking a single mode in a fixed order:
 * configured header lines, Basic user and password, Kerberos (Negotiate), an API key, and
 * otherwise a site cookie plus a SHA-1 "ZEM" authorization header. Header lines are appended to
 * the caller's curl_slist, and options are set on the run's shared transfer handle. Nothing is
 * applied when the launch fails the encoding gate. Header lines, Basic and API keys are also
 * withheld when the URL's origin differs from the one the user gave them for. Choosing an API key
 * consumes the params' key list, so repeated calls can move on to the next key.
 */
#include "server/authentication.h"

#include <cstdlib>
#include <curl/curl.h>

#include "buildinputs.h"
#include "core/launchparams.h"
#include "core/log.h"
#include "core/masking.h"
#include "core/texthelpers.h"
#include "core/urlparts.h"
#include "server/digest.h"
#include "server/transfer.h"

namespace {

// curl_slist_append returns null on failure and leaves the old list intact, so `headers` is
// replaced only on success and the list built so far is never lost.
void appendHeader(curl_slist*& headers, const std::string& line)
{
    if (curl_slist* grown = curl_slist_append(headers, line.c_str()))
        headers = grown;
}

// Takes the last key of the list and pops it only while two or more remain, so the first key is
// reused from then on. Example: keys [A,B,C] give C, then B, then A on each later call.
void chooseApiKey(LaunchParams& params)
{
    if (params.credentials.apiKeys.empty())
        return;
    params.credentials.apiKey = params.credentials.apiKeys.back();
    if (params.credentials.apiKeys.size() >= 2) {
        params.credentials.apiKeys.pop_back();
        logPrintf("Switching to next Token - %s.\n", maskApiKey(params.credentials.apiKey).c_str());
    } else {
        logPrintf("Reached last Token provided - %s.\n", maskApiKey(params.credentials.apiKey).c_str());
    }
}

void applyKerberos(const LaunchParams& params)
{
    CURL* curl = params.transfer->handle;
    // With noAuthFirst, CURLAUTH_ONLY restricts libcurl to Negotiate alone instead of letting it
    // negotiate a method with the server.
    const unsigned long mask =
        params.credentials.noAuthFirst ? (CURLAUTH_NEGOTIATE | CURLAUTH_ONLY) : CURLAUTH_NEGOTIATE;
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, mask);
    curl_easy_setopt(curl, CURLOPT_SASL_IR, 1L);
    // Empty user and password: GSS-API takes the user's ticket.
    curl_easy_setopt(curl, CURLOPT_USERPWD, ":");
    // A null range removes any byte range left on the shared handle, so the whole resource is
    // asked for.
    curl_easy_setopt(curl, CURLOPT_RANGE, nullptr);
    // Kerberos credentials are delegated only when the KDC policy marks the service as allowed for
    // delegation.
    curl_easy_setopt(curl, CURLOPT_GSSAPI_DELEGATION, CURLGSSAPI_DELEGATION_POLICY_FLAG);
}

bool usesUserCredentials(const LaunchParams& params)
{
    // Kerberos and the cookie-and-digest fallback are not listed, so the origin check never holds
    // those modes back.
    return params.credentials.headerAuth || params.credentials.basicAuth || !params.credentials.apiKey.empty();
}

// A reply or launch URL may move a transfer to another host, port or to plain http; the
// credentials the user typed for the site stay with the site.
bool mayCarryUserCredentials(const LaunchParams& params, const std::string& url)
{
    // An empty credentialOrigin never matches, so with no recorded origin the user's own
    // credentials go nowhere.
    if (!params.site.credentialOrigin.empty() && urlOrigin(url) == params.site.credentialOrigin)
        return true;
    logPrintf("Credentials not sent to %s: the user gave them for %s.\n", urlOrigin(url).c_str(),
              params.site.credentialOrigin.c_str());
    return false;
}

bool hasControlCharacter(const std::string& text)
{
    // The unsigned cast lets bytes of 0x80 and above (such as UTF-8) pass; only C0 controls and
    // DEL count. A tab or newline would break the tab-separated cookie line.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> siteCookieLines(const std::string& host, const std::string& cookieText)
{
    std::vector<std::string> lines;
    if (host.empty() || hasControlCharacter(host))
        return lines;
    for (std::string piece : split(cookieText, ";")) {
        trimLeft(piece);
        trimRight(piece);
        if (piece.empty() || hasControlCharacter(piece))
            continue;
        // A piece without "=" becomes a name with an empty value. Example: "a=1; b" gives
        // "host\tFALSE\t/\tFALSE\t0\ta\t1" and "host\tFALSE\t/\tFALSE\t0\tb\t".
        const size_t equals = piece.find('=');
        const std::string name = piece.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : piece.substr(equals + 1);
        // Netscape form: exact host (no subdomains), every path, also over http, a session cookie.
        lines.push_back(host + "\tFALSE\t/\tFALSE\t0\t" + name + "\t" + value);
    }
    return lines;
}

void bindSiteCookie(LaunchParams& params)
{
    // Cleared first, so a run whose credentials changed never sends an earlier cookie.
    curl_easy_setopt(params.transfer->handle, CURLOPT_COOKIELIST, "ALL");
    // CURLOPT_COOKIELIST takes one Netscape-format line per call, so each cookie is added
    // separately after the "ALL" clear.
    for (const std::string& line : siteCookieLines(params.site.serverHost, params.credentials.credentialItem3))
        curl_easy_setopt(params.transfer->handle, CURLOPT_COOKIELIST, line.c_str());
}

std::string buildZemAuthorizationHeader(LaunchParams* params)
{
    // The digest covers kDigestKey, the user name, "/" and credential item 2, in that order.
    const std::string covered =
        std::string(kDigestKey) + params->credentials.userName + "/" + params->credentials.credentialItem2;
    return "Authorization: ZEM " + sha1Hex(covered);
}

void applyAuthentication(LaunchParams* params, curl_slist*& headers, const std::string& url)
{
    // A launch URL that asks for a launcher older than the encoding gate predates authentication.
    if (!meetsEncodingGate(*params))
        return;
    // Checked before any option is set, so a refused URL leaves the handle and the header list
    // untouched.
    if (usesUserCredentials(*params) && !mayCarryUserCredentials(*params, url))
        return;
    CURL* curl = params->transfer->handle;
    // Only the first enabled mode applies; for example, basicAuth is ignored whenever headerAuth
    // is set.
    if (params->credentials.headerAuth) {
        for (const std::string& line : params->credentials.headerAuthLines)
            appendHeader(headers, line);
    } else if (params->credentials.basicAuth) {
        // Separate options: a user name that holds ":" stays whole.
        curl_easy_setopt(curl, CURLOPT_USERNAME, params->credentials.userName.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, params->credentials.password.c_str());
    } else if (params->credentials.kerberosAuth) {
        applyKerberos(*params);
    } else if (!params->credentials.apiKey.empty()) {
        // The key is chosen before the header is built, so the header carries the freshly chosen
        // key.
        chooseApiKey(*params);
        appendHeader(headers, "Content-Type: application/x-www-form-urlencoded");
        appendHeader(headers, "Authorization: ZEM " + params->credentials.apiKey);
    } else {
        // The fallback for a user with no configured mode is the site cookie bound to the server
        // host plus the digest header.
        bindSiteCookie(*params);
        appendHeader(headers, buildZemAuthorizationHeader(params));
    }
}
