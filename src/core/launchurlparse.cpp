/*
 * Splits a launch URL into scheme, host, port, action path and query items, and unwraps the values
 * later read from it. parseLaunchUrlParams cuts the URL front to back with takeToken and
 * afterFirst, so each step sees only what the earlier ones left. Query items go through kQueryKeys
 * into LaunchUrlParams fields. The credential and proxy getters then read those fields, unwrapping
 * them through unwrapUrlValue.
 */
#include "core/launchurlparse.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/launchparams.h"
#include "core/texthelpers.h"
#include "core/urlparts.h"

namespace {

// Pieces as a stream reads them: "" gives none, a trailing delimiter adds no empty piece. Walked
// in place: a text of many delimiters makes no list of as many empty texts.
template <typename OnPiece>
void forEachPiece(std::string_view text, char delimiter, OnPiece onPiece)
{
    for (size_t start = 0; start < text.size();) {
        // find gives npos when no delimiter follows; min turns that into the text's end, so the
        // last piece runs to the end.
        const size_t end = std::min(text.find(delimiter, start), text.size());
        onPiece(text.substr(start, end - start));
        // After a delimiter at the very end, start equals the size and the loop stops, so "a&&b&"
        // yields "a", "" and "b".
        start = end + 1;
    }
}

std::vector<std::string> splitPieces(std::string_view text, char delimiter, size_t kept)
{
    std::vector<std::string> pieces;
    forEachPiece(text, delimiter, [&](std::string_view piece) {
        // Pieces beyond `kept` are still walked but not stored.
        if (pieces.size() < kept)
            pieces.emplace_back(piece);
    });
    return pieces;
}

// The authority's port as a signed 32-bit number in decimal, "0" when there is none.
std::string readPort(const std::string& text)
{
    // strtol reads the leading digits and gives 0 when there are none: "8080" gives "8080", while
    // "" or "x" gives "0".
    return std::to_string(static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)));
}

// A recognised query key: the string field it fills and, when pieces is set, a list filled by
// splitting the value at delimiter.
struct QueryKey {
    const char* key;
    std::string LaunchUrlParams::*field;
    std::vector<std::string> LaunchUrlParams::*pieces;
    char delimiter;
    // The pieces anything reads: the manifest digest of "param2=", and the protocol letter, the
    // user name and items 2 to 4 of "protocol="; a value of endless delimiters keeps no more.
    size_t keptPieces;
};

// Tested in this order; "dashlang=" is taken so it never lands among the extra items.
const QueryKey kQueryKeys[] = {
    {"param1=", &LaunchUrlParams::param1, nullptr, 0, 0},
    {"param2=", &LaunchUrlParams::param2, &LaunchUrlParams::param2Pieces, '&', 1},
    {"version=", &LaunchUrlParams::version, nullptr, 0, 0},
    {"requires=", &LaunchUrlParams::requiresParam, nullptr, 0, 0},
    {"protocol=", &LaunchUrlParams::protocol, &LaunchUrlParams::protocolPieces, '/', 5},
    {"profileid=", &LaunchUrlParams::profileIdParam, nullptr, 0, 0},
    {"sessionid=", &LaunchUrlParams::sessionIdParam, nullptr, 0, 0},
    {"zem_proxy=", &LaunchUrlParams::proxyParam, nullptr, 0, 0},
    {"zem_suri=", &LaunchUrlParams::serverUriParam, nullptr, 0, 0},
    {"zemlauncher_proxy=", &LaunchUrlParams::launcherProxyParam, nullptr, 0, 0},
    {"dashlang=", nullptr, nullptr, 0, 0},
    {"subaction=", &LaunchUrlParams::subaction, nullptr, 0, 0},
};

void takeQueryItem(LaunchUrlParams& params, std::string_view item)
{
    for (const QueryKey& key : kQueryKeys) {
        // The first key that prefixes the item wins, so each item fills at most one entry.
        if (!item.starts_with(key.key))
            continue;
        const std::string_view value = item.substr(std::strlen(key.key));
        // A null field, as for "dashlang=", drops the value.
        if (key.field != nullptr)
            params.*key.field = value;
        if (key.pieces != nullptr)
            params.*key.pieces = splitPieces(value, key.delimiter, key.keptPieces);
        return;
    }
    // Items with no known key are kept in arrival order and joined by "&": "a=1" then "b=2" gives
    // "a=1&b=2".
    if (!params.extraParams.empty())
        params.extraParams += "&";
    params.extraParams += item;
}

std::string protocolItem(const LaunchUrlParams& url, size_t index)
{
    // Missing items read as empty, so a short "protocol=" value yields "" for the later indexes.
    return index < url.protocolPieces.size() ? url.protocolPieces[index] : std::string();
}

std::string decodeProxyValue(const std::string& value)
{
    if (value.empty())
        return {};
    const std::string result = unwrapUrlValue(value);
    // Only the word "none", in any case, selects a direct connection; a value that unwraps to
    // nothing, such as "{}", means the system proxy.
    if (compareNoCase(result.c_str(), "none") == 0)
        return "direct://";
    return result.empty() ? "system://" : result;
}

}  // namespace

std::string takeToken(std::string& text, const std::string& separator)
{
    const size_t position = text.find(separator);
    if (position == std::string::npos)
        return {};
    std::string token = text.substr(0, position);
    // The separator is removed with the token, so repeated calls walk the text forward.
    text.erase(0, position + separator.size());
    return token;
}

std::string afterFirst(std::string& text, const std::string& separator)
{
    const size_t position = text.find(separator);
    if (position == std::string::npos)
        return {};
    std::string rest = text.substr(position + separator.size());
    text.erase(position);
    return rest;
}

LaunchUrlParams parseLaunchUrlParams(std::string& url)
{
    LaunchUrlParams params;
    params.scheme = takeToken(url, "://");
    // Without a "/", the authority is empty, so the host is "" and the port is "0".
    std::string authority = takeToken(url, "/");
    params.port = readPort(afterFirst(authority, ":"));
    params.host = authority;
    // With no "?", the action path is empty and everything left is read as query items.
    params.actionPath = takeToken(url, "?");
    forEachPiece(url, '&', [&params](std::string_view item) { takeQueryItem(params, item); });
    return params;
}

std::string unwrapUrlValue(const std::string& value)
{
    std::string text = value;
    // Only the upper-case escapes become braces.
    replaceAll(text, "%7B", "{");
    replaceAll(text, "%7D", "}");
    // This test is case-sensitive. The base64 text runs from the first "{" to the next "}", so
    // "enc%7Bxyz%7D" decodes "xyz"; a missing "}" gives an empty result.
    if (text.compare(0, 3, "enc") == 0) {
        std::string braced = afterFirst(text, "{");
        return base64Decode(takeToken(braced, "}"));
    }
    // A value with braces gives what lies between the first "{" and the next "}", so "a{b}c" gives
    // "b".
    if (text.find('{') == std::string::npos)
        return text;
    std::string braced = afterFirst(text, "{");
    return takeToken(braced, "}");
}

std::string getUrlCredentialParam(const LaunchParams& params, const LaunchUrlParams& url)
{
    const std::string item = protocolItem(url, 1);
    // When meetsEncodingGate refuses, items 1 and 2 come back as written, while items 3 and 4
    // below come back empty.
    return meetsEncodingGate(params) ? unwrapUrlValue(item) : item;
}

std::string getUrlCredentialParam2(const LaunchParams& params, const LaunchUrlParams& url)
{
    const std::string item = protocolItem(url, 2);
    return meetsEncodingGate(params) ? unwrapUrlValue(item) : item;
}

std::string getUrlCredentialParam3(const LaunchParams& params, const LaunchUrlParams& url)
{
    return meetsEncodingGate(params) ? unwrapUrlValue(protocolItem(url, 3)) : std::string();
}

std::string getUrlCredentialParam4(const LaunchParams& params, const LaunchUrlParams& url)
{
    return meetsEncodingGate(params) ? unwrapUrlValue(protocolItem(url, 4)) : std::string();
}

std::string decodeLauncherProxyParam(const LaunchUrlParams& url)
{
    return decodeProxyValue(url.launcherProxyParam);
}

std::string decodeProxyParam(const LaunchUrlParams& url)
{
    return decodeProxyValue(url.proxyParam);
}

std::string decodeServerUriParam(const LaunchUrlParams& url)
{
    // The site URL gets no "none" or empty-value mapping, unlike the proxies.
    return unwrapUrlValue(url.serverUriParam);
}
