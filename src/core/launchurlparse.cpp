#include "core/launchurlparse.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "core/launchparams.h"
#include "core/texthelpers.h"
#include "core/urlparts.h"

namespace {

// Pieces as a stream reads them: "" gives none, a trailing delimiter adds no empty piece.
std::vector<std::string> splitPieces(const std::string& text, char delimiter)
{
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    for (std::string piece; std::getline(stream, piece, delimiter);)
        pieces.push_back(piece);
    return pieces;
}

// The authority's port as a signed 32-bit number in decimal, "0" when there is none.
std::string readPort(const std::string& text)
{
    return std::to_string(static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)));
}

struct QueryKey {
    const char* key;
    std::string LaunchUrlParams::*field;
    std::vector<std::string> LaunchUrlParams::*pieces;
    char delimiter;
};

// Tested in this order; "dashlang=" is taken so it never lands among the extra items.
const QueryKey kQueryKeys[] = {
    {"param1=", &LaunchUrlParams::param1, nullptr, 0},
    {"param2=", &LaunchUrlParams::param2, &LaunchUrlParams::param2Pieces, '&'},
    {"version=", &LaunchUrlParams::version, nullptr, 0},
    {"requires=", &LaunchUrlParams::requiresParam, nullptr, 0},
    {"protocol=", &LaunchUrlParams::protocol, &LaunchUrlParams::protocolPieces, '/'},
    {"profileid=", &LaunchUrlParams::profileIdParam, nullptr, 0},
    {"sessionid=", &LaunchUrlParams::sessionIdParam, nullptr, 0},
    {"zem_proxy=", &LaunchUrlParams::proxyParam, nullptr, 0},
    {"zem_suri=", &LaunchUrlParams::serverUriParam, nullptr, 0},
    {"zemlauncher_proxy=", &LaunchUrlParams::launcherProxyParam, nullptr, 0},
    {"dashlang=", nullptr, nullptr, 0},
    {"subaction=", &LaunchUrlParams::subaction, nullptr, 0},
};

void takeQueryItem(LaunchUrlParams& params, const std::string& item)
{
    for (const QueryKey& key : kQueryKeys) {
        const std::string name(key.key);
        if (item.compare(0, name.size(), name) != 0)
            continue;
        const std::string value = item.substr(name.size());
        if (key.field != nullptr)
            params.*key.field = value;
        if (key.pieces != nullptr)
            params.*key.pieces = splitPieces(value, key.delimiter);
        return;
    }
    if (!params.extraParams.empty())
        params.extraParams += "&";
    params.extraParams += item;
}

std::string protocolItem(const LaunchUrlParams& url, size_t index)
{
    return index < url.protocolPieces.size() ? url.protocolPieces[index] : std::string();
}

std::string decodeProxyValue(const std::string& value)
{
    if (value.empty())
        return {};
    const std::string result = unwrapUrlValue(value);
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
    std::string authority = takeToken(url, "/");
    params.port = readPort(afterFirst(authority, ":"));
    params.host = authority;
    params.actionPath = takeToken(url, "?");
    for (const std::string& item : splitPieces(url, '&'))
        takeQueryItem(params, item);
    return params;
}

std::string unwrapUrlValue(const std::string& value)
{
    std::string text = value;
    replaceAll(text, "%7B", "{");
    replaceAll(text, "%7D", "}");
    if (text.compare(0, 3, "enc") == 0) {
        std::string braced = afterFirst(text, "{");
        return base64Decode(takeToken(braced, "}"));
    }
    if (text.find('{') == std::string::npos)
        return text;
    std::string braced = afterFirst(text, "{");
    return takeToken(braced, "}");
}

std::string getUrlCredentialParam(const LaunchParams& params, const LaunchUrlParams& url)
{
    const std::string item = protocolItem(url, 1);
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
    return unwrapUrlValue(url.serverUriParam);
}
