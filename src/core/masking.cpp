#include "core/masking.h"

#include "core/texthelpers.h"
#include "core/urlparts.h"

namespace {

const char kMasked[] = "********";

// Finds the first of several markers (compared without regard to case) at or after `from`.
size_t findAny(const std::string& text, std::initializer_list<const char*> markers, size_t from,
               size_t& markerLength)
{
    const std::string folded = toLower(text);
    size_t best = std::string::npos;
    for (const char* marker : markers) {
        const size_t position = folded.find(toLower(marker), from);
        if (position < best) {
            best = position;
            markerLength = std::string(marker).size();
        }
    }
    return best;
}

bool isSecretOption(const std::string& argument)
{
    for (const char* option : {"-password", "-keyauth", "-headerauth", "-proxyheaderauth"}) {
        if (compareNoCase(argument.c_str(), option) == 0)
            return true;
    }
    return false;
}

// A launch URL's query values are delimited by "&", which may be written "%26".
size_t valueEnd(const std::string& url, size_t from)
{
    size_t length = 0;
    const size_t end = findAny(url, {"&", "%26"}, from, length);
    return end == std::string::npos ? url.size() : end;
}

std::string maskCredentialItems(const std::string& protocolValue)
{
    std::vector<std::string> items = split(protocolValue, "/");
    std::string masked;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            masked += "/";
        masked += (i >= 2 && !items[i].empty()) ? kMasked : items[i];
    }
    return masked;
}

// An "enc{base64}" proxy value may carry user:password inside the encoding.
std::string maskWrappedProxy(const std::string& value)
{
    if (!startsWithNoCase(value, "enc"))
        return value;
    std::string inner = value.substr(3);
    replaceAll(inner, "%7B", "{");
    replaceAll(inner, "%7b", "{");
    replaceAll(inner, "%7D", "}");
    replaceAll(inner, "%7d", "}");
    if (base64Decode(inner.substr(0, inner.find('}')).substr(inner.find('{') + 1)).find('@') ==
        std::string::npos)
        return value;
    return std::string("enc{") + kMasked + "}";
}

}  // namespace

std::string maskEachCharacter(const std::string& secret)
{
    return std::string(secret.size(), '*');
}

std::string maskApiKey(const std::string&)
{
    return std::string(20, '*');
}

std::string maskUrlPassword(const std::string& url)
{
    std::string result = url;
    size_t markerLength = 0;
    size_t position = findAny(result, {"://", "%3A%2F%2F"}, 0, markerLength);
    while (position != std::string::npos) {
        const size_t authority = position + markerLength;
        size_t stopLength = 0;
        size_t authorityEnd = findAny(result, {"/", "%2F", "?", "&", "%26", " "}, authority, stopLength);
        if (authorityEnd == std::string::npos)
            authorityEnd = result.size();
        size_t atLength = 0;
        const size_t at = findAny(result.substr(0, authorityEnd), {"@", "%40"}, authority, atLength);
        if (at != std::string::npos) {
            size_t colonLength = 0;
            const size_t colon = findAny(result.substr(0, at), {":", "%3A"}, authority, colonLength);
            if (colon != std::string::npos)
                result.replace(colon + colonLength, at - colon - colonLength, kMasked);
        }
        position = findAny(result, {"://", "%3A%2F%2F"}, authority, markerLength);
    }
    return result;
}

std::string maskLaunchUrl(const std::string& url)
{
    std::string result = url;
    for (const char* key : {"protocol=", "zem_proxy=", "zemlauncher_proxy="}) {
        size_t keyLength = 0;
        size_t position = findAny(result, {key}, 0, keyLength);
        while (position != std::string::npos) {
            const size_t start = position + keyLength;
            const size_t end = valueEnd(result, start);
            const std::string value = result.substr(start, end - start);
            const std::string masked = std::string(key) == "protocol=" ? maskCredentialItems(value)
                                                                      : maskWrappedProxy(value);
            result.replace(start, end - start, masked);
            position = findAny(result, {key}, start + masked.size(), keyLength);
        }
    }
    return maskUrlPassword(result);
}

std::string maskArgumentsLine(const std::vector<std::string>& arguments)
{
    std::string line;
    bool secretNext = false;
    for (const std::string& argument : arguments) {
        line += " ";
        if (secretNext)
            line += kMasked;
        else if (startsWithNoCase(argument, "zem12://") || startsWithNoCase(argument, "zemsr12://"))
            line += maskLaunchUrl(argument);
        else
            line += maskUrlPassword(argument);
        secretNext = !secretNext && isSecretOption(argument);
    }
    return line;
}
