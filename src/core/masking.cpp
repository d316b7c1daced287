#include "core/masking.h"

#include <algorithm>
#include <cctype>

#include "core/encoding.h"
#include "core/launchparams.h"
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

// A proxy value is plain, in braces, or "enc" with base64 text in braces. The decoded text may
// carry user:password; text that does not decode cannot be checked, so it is hidden as well.
std::string maskProxyValue(const std::string& value)
{
    if (!startsWithNoCase(value, "enc"))
        return maskUrlPassword(value);
    std::string unwrapped = value;
    replaceAll(unwrapped, "%7B", "{");
    replaceAll(unwrapped, "%7b", "{");
    replaceAll(unwrapped, "%7D", "}");
    replaceAll(unwrapped, "%7d", "}");
    const size_t open = unwrapped.find('{');
    // Without braces the value is no base64 form, just plain text that may hold user:password.
    if (open == std::string::npos)
        return maskUrlPassword(value);
    std::string encoded = unwrapped.substr(open + 1);
    encoded = encoded.substr(0, encoded.find('}'));
    const std::string decoded = base64Decode(encoded);
    if (encoded.empty() || (!decoded.empty() && decoded.find('@') == std::string::npos))
        return value;
    return std::string("enc{") + kMasked + "}";
}

// Hides the password in the user part of the authority that begins at `start`; returns where
// that authority now ends. In a percent-encoded URL the separators are encoded too, while in a
// plain one "%2F" or "%40" can only belong to the user part.
size_t maskUserPart(std::string& text, size_t start, bool encoded)
{
    size_t stopLength = 0;
    size_t end = encoded
                     ? findAny(text, {"/", "?", "#", "&", " ", "%2F", "%3F", "%23", "%26"}, start, stopLength)
                     : findAny(text, {"/", "?", "#", "&", " "}, start, stopLength);
    if (end == std::string::npos)
        end = text.size();
    const std::string authority = toLower(text.substr(start, end - start));
    // The last "@" ends the user part: a password may hold an "@" of its own.
    const size_t plainAt = authority.rfind('@');
    const size_t encodedAt = authority.rfind("%40");
    const size_t at = plainAt == std::string::npos    ? encodedAt
                      : encodedAt == std::string::npos ? plainAt
                                                       : std::max(plainAt, encodedAt);
    if (at == std::string::npos)
        return end;
    size_t colonLength = 0;
    const size_t colon = findAny(authority.substr(0, at), {":", "%3A"}, 0, colonLength);
    if (colon == std::string::npos)
        return end;
    const size_t passwordLength = at - colon - colonLength;
    text.replace(start + colon + colonLength, passwordLength, kMasked);
    return end - passwordLength + (sizeof kMasked - 1);
}

// The value of a "Name: value" line, or of a "name=value" cookie, without surrounding blanks.
std::string valueAfter(const std::string& text, char separator)
{
    const size_t at = text.find(separator);
    std::string value = at == std::string::npos ? text : text.substr(at + 1);
    trimLeft(value);
    trimRight(value);
    return value;
}

// Every secret the run knows, as the user or the launch URL gave it.
std::vector<std::string> secretItems(const LaunchParams& params)
{
    std::vector<std::string> items{params.credentials.password,        params.credentials.credentialItem2,
                                   params.credentials.credentialItem3, params.credentials.credentialItem4,
                                   params.proxy.proxyPassword,         params.credentials.apiKey};
    items.insert(items.end(), params.credentials.apiKeys.begin(), params.credentials.apiKeys.end());
    // A cookie's value shows alone in libcurl's cookie lines.
    for (std::string cookie : split(params.credentials.credentialItem3, ";")) {
        trimLeft(cookie);
        items.push_back(cookie);
        items.push_back(valueAfter(cookie, '='));
    }
    for (const auto* lines : {&params.credentials.headerAuthLines, &params.proxy.proxyHeaderLines}) {
        for (const std::string& line : *lines)
            items.push_back(valueAfter(line, ':'));
    }
    return items;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The byte that `count` hex digits at `position` write, or -1.
int hexByte(const std::string& text, size_t position, size_t count)
{
    if (position + count > text.size())
        return -1;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
        const int digit = hexValue(text[position + i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// How many characters of `text` from `position` write `c`: itself, percent-encoded, or
// JSON-escaped ("\/" or "\u002F"); 0 when they do not.
size_t encodedCharacterLength(const std::string& text, size_t position, char c)
{
    const auto byte = static_cast<unsigned char>(c);
    if (position >= text.size())
        return 0;
    if (text[position] == c)
        return 1;
    if (text[position] == '%' && hexByte(text, position + 1, 2) == byte)
        return 3;
    if (text[position] != '\\' || position + 1 >= text.size())
        return 0;
    if (text[position + 1] == 'u' && hexByte(text, position + 2, 4) == byte)
        return 6;
    return text[position + 1] == c && (c == '/' || c == '\\' || c == '"') ? 2 : 0;
}

// The length of `form` written at `position` in any mix of the encodings above; 0 when it is not.
size_t encodedFormLength(const std::string& text, size_t position, const std::string& form)
{
    size_t end = position;
    for (const char c : form) {
        const size_t length = encodedCharacterLength(text, end, c);
        if (length == 0)
            return 0;
        end += length;
    }
    return end - position;
}

bool isWordCharacter(const std::string& text, size_t position)
{
    return position < text.size() && std::isalnum(static_cast<unsigned char>(text[position])) != 0;
}

// A short item is too likely to stand inside ordinary words: it counts only as a whole word.
constexpr size_t kShortItem = 4;

}  // namespace

std::string maskSecrets(const LaunchParams& params, const std::string& text)
{
    std::vector<std::string> forms;
    for (const std::string& item : secretItems(params)) {
        if (item.empty())
            continue;
        forms.push_back(item);
        forms.push_back(base64Encode(item));
    }
    // The longest first, so no form is left half hidden by a shorter one.
    std::sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    const std::string unmasked = maskUrlPassword(text);
    std::string masked;
    for (size_t position = 0; position < unmasked.size();) {
        size_t length = 0;
        for (const std::string& form : forms) {
            length = encodedFormLength(unmasked, position, form);
            const bool whole = (position == 0 || !isWordCharacter(unmasked, position - 1)) &&
                               !isWordCharacter(unmasked, position + length);
            if (length != 0 && (form.size() >= kShortItem || whole))
                break;
            length = 0;
        }
        masked += length != 0 ? kMasked : unmasked.substr(position, 1);
        position += length != 0 ? length : 1;
    }
    return masked;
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
    if (position == std::string::npos) {
        // A proxy may be written without a scheme, as user:password@host:port.
        maskUserPart(result, 0, false);
        return result;
    }
    while (position != std::string::npos) {
        const size_t end = maskUserPart(result, position + markerLength, markerLength > 3);
        position = findAny(result, {"://", "%3A%2F%2F"}, end, markerLength);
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
                                                                      : maskProxyValue(value);
            result.replace(start, end - start, masked);
            position = findAny(result, {key}, start + masked.size(), keyLength);
        }
    }
    return maskUrlPassword(result);
}

std::vector<std::string> maskArguments(const std::vector<std::string>& arguments)
{
    std::vector<std::string> masked;
    bool secretNext = false;
    for (const std::string& argument : arguments) {
        // Start-up joins the arguments into one launch URL, so any of them may carry its items.
        masked.push_back(secretNext ? kMasked : maskLaunchUrl(argument));
        // The parse takes the argument after a secret option even when that option is itself
        // another option's value, so that argument is hidden too.
        secretNext = isSecretOption(argument);
    }
    return masked;
}

std::string maskArgumentsLine(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const std::string& argument : maskArguments(arguments))
        line += " " + argument;
    return line;
}

std::string maskHeaderLine(const std::string& line)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return kMasked;
    return line.substr(0, colon + 1) + " " + kMasked;
}

std::string maskCredentialPair(const std::string& text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return text;
    return text.substr(0, colon + 1) + kMasked;
}
