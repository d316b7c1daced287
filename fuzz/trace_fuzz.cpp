// The verbose trace of a reply that echoes a secret of the run in one of the forms a site may
// write it in, the reply cut into blocks of sizes the input gives, as a transfer hands them over:
// no part of a form of the secret that masking the whole reply hides may stand in what the trace
// shows. The forms are made here, plainly, and counted where they stand.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/encoding.h"
#include "core/launchparams.h"
#include "core/masking.h"
#include "fuzzsupport.h"
#include "server/debugtrace.h"
#include "server/transfer.h"

namespace {

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string upperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Percent-encoded: every byte when `everyByte`, else all but letters, digits and "-._~".
std::string percentForm(const std::string& text, bool everyByte, const char* digits)
{
    std::string encoded;
    for (const unsigned char c : text) {
        if (!everyByte && (std::isalnum(c) || std::strchr("-._~", c) != nullptr) && c != '\0') {
            encoded.push_back(static_cast<char>(c));
            continue;
        }
        encoded += '%';
        encoded += digits[c >> 4];
        encoded += digits[c & 15];
    }
    return encoded;
}

std::string jsonForm(const std::string& text, bool slash)
{
    std::string escaped;
    for (const unsigned char c : text) {
        char control[8];
        if (c < 0x20) {
            snprintf(control, sizeof control, "\\u%04x", c);
            escaped += control;
            continue;
        }
        if (c == '"' || c == '\\' || (slash && c == '/'))
            escaped += '\\';
        escaped.push_back(static_cast<char>(c));
    }
    return escaped;
}

std::string replaced(std::string text, char from, const char* to)
{
    std::string result;
    for (const char c : text)
        result += c == from ? std::string(to) : std::string(1, c);
    return result;
}

// Form-encoded: each blank a "+", the rest percent-encoded.
std::string percentPlus(const std::string& text)
{
    std::string encoded;
    for (const char c : text)
        encoded += c == ' ' ? std::string("+") : percentForm(std::string(1, c), false, "0123456789ABCDEF");
    return encoded;
}

std::vector<std::string> formsOf(const std::string& secret)
{
    const char* upperDigits = "0123456789ABCDEF";
    const char* lowerDigits = "0123456789abcdef";
    return {secret,
            percentForm(secret, false, upperDigits),
            percentForm(secret, false, lowerDigits),
            percentForm(secret, true, upperDigits),
            percentForm(secret, true, lowerDigits),
            replaced(secret, ' ', "+"),
            percentPlus(secret),
            jsonForm(secret, false),
            jsonForm(secret, true),
            upperCase(secret),
            base64Encode(secret),
            replaced(base64Encode(secret), '/', "\\/")};
}

// The most characters in which the search, reading escapes, may find one byte of the form.
size_t widestByte(const std::string& form)
{
    if (form.find("\\u") != std::string::npos)
        return 6;
    return form.find('%') != std::string::npos ? 3 : form.find('\\') != std::string::npos ? 2 : 1;
}

// The bytes a trace block shows, read back from its hexadecimal rows.
std::string shownBytes(const std::string& trace)
{
    std::string bytes;
    for (size_t start = trace.find('\n') + 1; start < trace.size();) {
        const size_t end = trace.find('\n', start);
        for (size_t at = start + 6; at + 2 <= std::min(end, start + 6 + 48); at += 3) {
            if (trace[at] == ' ')
                break;
            bytes.push_back(static_cast<char>(std::stoi(trace.substr(at, 2), nullptr, 16)));
        }
        start = end + 1;
    }
    return bytes;
}

// The text without up to `count` characters before each mask; never a character of a mask.
std::string withoutEndsBeforeMasks(const std::string& text, size_t count)
{
    std::string kept;
    for (size_t at = 0; at < text.size();) {
        const size_t mask = std::min(text.find("********", at), text.size());
        const size_t end = mask == text.size() ? mask : std::max(at, mask - std::min(mask, count));
        kept.append(text, at, end - at);
        const size_t maskEnd = std::min(text.find_first_not_of('*', mask), text.size());
        kept.append(text, mask, maskEnd - mask);
        at = maskEnd;
    }
    return kept;
}

// How long each block is: small ones cut inside every form, large ones run past what is carried.
size_t blockSize(unsigned char size)
{
    return size < 200 ? size_t{size} + 1 : size_t{size - 199u} * 1024;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> pieces = splitAtNul(inputText(data, size));
    if (pieces.size() < 5 || pieces[4].size() < 2)
        return 0;
    const std::string& secret = pieces[0];
    // A secret of "*" would be what the mask writes; one of 3 characters or fewer counts as a word.
    if (secret.size() < 4 || secret.find('*') != std::string::npos)
        return 0;
    const auto where = static_cast<unsigned char>(pieces[4][0]);
    // From 128 on the secret is the site URL's password, the lower values keep their places.
    const unsigned place = where >= 128 ? 4 : where % 4;
    // A cookie is one value, found as it stands without the blanks around it: then it is the
    // secret whole, not a part that the forms of the whole would hold.
    const bool blankAround = std::isspace(static_cast<unsigned char>(secret.front())) != 0 ||
                             std::isspace(static_cast<unsigned char>(secret.back())) != 0;
    if (place == 2 && (secret.find(';') != std::string::npos || blankAround))
        return 0;
    // A site URL's password is what stands between its user's ":" and its "@", percent-decoded.
    const bool urlPassword = std::all_of(secret.begin(), secret.end(), [](char c) {
        return c > ' ' && c < 127 && std::strchr("/@%", c) == nullptr;
    });
    if (place == 4 && !urlPassword)
        return 0;
    LaunchParams params;
    switch (place) {
    case 0:
        params.credentials.password = secret;
        break;
    case 1:
        params.credentials.credentialItem2 = secret;
        break;
    case 2:
        params.credentials.credentialItem3 = "sid=" + secret;
        break;
    case 3:
        params.credentials.credentialItem4 = secret;
        break;
    default:
        params.site.siteUrl = "http://u:" + secret + "@h/zem";
        break;
    }
    const std::vector<std::string> forms = formsOf(secret);
    const std::string& form = forms[static_cast<unsigned char>(pieces[4][1]) % forms.size()];
    // A reply that names a URL: a text without one is read as a proxy's "user:password@host" from
    // its start, which only the whole text has.
    const std::string reply = "see http://h/ " + pieces[1] + form + pieces[2];
    const std::string wholeMasked = lowerCase(maskSecrets(params, reply));

    TraceState state{&params, 0, 0, {}};
    std::string shown;
    const std::string& sizes = pieces[3].empty() ? pieces[4] : pieces[3];
    for (size_t at = 0, i = 0; at < reply.size(); ++i) {
        const size_t length = std::min(blockSize(static_cast<unsigned char>(sizes[i % sizes.size()])), reply.size() - at);
        shown += shownBytes(traceText(state, CURLINFO_DATA_IN, reply.substr(at, length)));
        at += length;
    }
    shown = lowerCase(shown);
    // A block may end with up to two bytes of a form, and part of an escape after them, before
    // the mask that its next block begins with: those are taken out of what the trace shows. A run
    // of a form that is then still shown more often than masking the whole reply shows it is part
    // of the form that a block border let through.
    for (const std::string& echoed : forms) {
        const std::string folded = lowerCase(echoed);
        const size_t widest = widestByte(echoed);
        const std::string seen = withoutEndsBeforeMasks(shown, 3 * widest - 1);
        const size_t length = std::max<size_t>(4, 3 * widest);
        for (size_t at = 0; at + length <= folded.size(); ++at) {
            const std::string run = folded.substr(at, length);
            if (countOf(seen, run) > countOf(wholeMasked, run)) {
                fprintf(stderr, "the trace shows %s of %s, which masking the whole reply hides\n", run.c_str(),
                        echoed.c_str());
                abort();
            }
        }
    }
    return 0;
}
