#include "core/masking.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

#include "core/encoding.h"
#include "core/environment.h"
#include "core/launchparams.h"
#include "core/launchurlscheme.h"
#include "core/patternsearch.h"
#include "core/texthelpers.h"
#include "core/urlparts.h"

namespace {

const char kMasked[] = "********";
constexpr size_t kNone = std::string::npos;

// A stretch of the text to hide, [start, end); an empty one puts the mask in at `start`.
struct Span {
    size_t start;
    size_t end;
};

// ASCII letters only, the way hex digits, schemes and query keys compare.
std::string foldCase(std::string folded)
{
    // Without a branch, so long texts fold at memory speed.
    for (char& c : folded)
        c = static_cast<char>(c | (static_cast<unsigned char>(c - 'A') < 26 ? 0x20 : 0));
    return folded;
}

bool standsAt(const std::string& folded, size_t position, std::string_view word)
{
    return position <= folded.size() && folded.compare(position, word.size(), word) == 0;
}

// The text with every span replaced by the mask; spans that overlap make one mask, and so do
// spans that begin at one position. The work goes with the spans, not with the text.
std::string applySpans(const std::string& text, std::vector<Span> spans)
{
    if (spans.empty())
        return text;
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::string masked;
    masked.reserve(text.size());
    size_t copied = 0;
    for (size_t i = 0; i < spans.size();) {
        const size_t start = spans[i].start;
        size_t end = spans[i].end;
        for (++i; i < spans.size() && (spans[i].start == start || spans[i].start < end); ++i)
            end = std::max(end, spans[i].end);
        masked.append(text, copied, start - copied);
        masked += kMasked;
        copied = end;
    }
    masked.append(text, copied, kNone);
    return masked;
}

// Where the authority that begins at `start` ends: at the first "/", "?" or "#", since a user part
// may hold "&", ";", "=", "+", "," and "$"; a blank, which no URL holds, ends the URL itself. In a
// percent-encoded URL the separators are encoded too, while in a plain one "%2F" or "%40" can only
// belong to the user part.
size_t authorityEnd(const std::string& folded, size_t start, bool encoded)
{
    for (size_t position = start; position < folded.size(); ++position) {
        const char c = folded[position];
        if (c == '/' || c == '?' || c == '#' || c == ' ')
            return position;
        if (encoded && c == '%' &&
            (standsAt(folded, position, "%2f") || standsAt(folded, position, "%3f") ||
             standsAt(folded, position, "%23")))
            return position;
    }
    return folded.size();
}

// The password of the user part of the authority [start, end); false when it has none. An
// authority cut off by the end of an unfinished text may still get its last "@": all after its
// ":" is taken.
bool userPasswordSpan(const std::string& folded, size_t start, size_t end, bool unfinished, Span& span)
{
    // The last "@" ends the user part: a password may hold an "@" of its own.
    size_t at = unfinished && end == folded.size() ? end : kNone;
    for (size_t position = end; position > start && at == kNone; --position) {
        if (folded[position - 1] == '@' || (position + 2 <= end && standsAt(folded, position - 1, "%40")))
            at = position - 1;
    }
    if (at == kNone)
        return false;
    for (size_t position = start; position < at; ++position) {
        const size_t colonLength = folded[position] == ':'                                       ? 1
                                   : position + 3 <= at && standsAt(folded, position, "%3a") ? 3
                                                                                              : 0;
        if (colonLength != 0) {
            span = {position + colonLength, at};
            return true;
        }
    }
    return false;
}

// An authority that an unfinished text ends inside may go on in the text after it: `openForm`
// keeps where the first such URL began, so the text going on is read with its marker however
// long its user part runs.
void addUrlPasswordSpans(const std::string& folded, bool unfinished, std::vector<Span>& spans, size_t& openForm)
{
    Span span{};
    bool anyScheme = false;
    // The next marker of each kind, found again only once passed: the text is searched, not
    // compared at every position.
    size_t plain = folded.find("://");
    size_t encoded = folded.find("%3a%2f%2f");
    for (size_t position = 0; position < folded.size();) {
        if (plain < position)
            plain = folded.find("://", position);
        if (encoded < position)
            encoded = folded.find("%3a%2f%2f", position);
        position = std::min(plain, encoded);
        if (position == kNone)
            break;
        const size_t markerLength = position == plain ? 3 : 9;
        anyScheme = true;
        // The search goes on inside the authority: a URL may stand in another one's user part.
        // Each character is still read by at most one authority of each kind, as the next marker
        // of a kind holds a separator that ends the authority before it.
        const size_t marker = position;
        position += markerLength;
        const size_t end = authorityEnd(folded, position, markerLength > 3);
        if (userPasswordSpan(folded, position, end, unfinished, span))
            spans.push_back(span);
        if (unfinished && end == folded.size())
            openForm = std::min(openForm, marker);
    }
    // A proxy may be written without a scheme, as user:password@host:port.
    if (!anyScheme && userPasswordSpan(folded, 0, authorityEnd(folded, 0, false), false, span))
        spans.push_back(span);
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
size_t valueEnd(const std::string& folded, size_t from)
{
    for (size_t position = from; position < folded.size(); ++position) {
        if (folded[position] == '&' || standsAt(folded, position, "%26"))
            return position;
    }
    return folded.size();
}

// The URL with the value of every `key` (any case) passed through `maskValue`.
std::string maskQueryValues(const std::string& url, std::string_view key,
                            std::string (*maskValue)(const std::string&))
{
    const std::string folded = foldCase(url);
    std::string masked;
    size_t copied = 0;
    for (size_t position = folded.find(key); position != kNone; position = folded.find(key, copied)) {
        const size_t start = position + key.size();
        const size_t end = valueEnd(folded, start);
        masked.append(url, copied, start - copied);
        masked += maskValue(url.substr(start, end - start));
        copied = end;
    }
    masked.append(url, copied, kNone);
    return masked;
}

// Walked in place, up to the first zero byte: a value of endless "/" makes no list of empty items.
std::string maskCredentialItems(const std::string& protocolValue)
{
    const std::string_view value(protocolValue.c_str());
    if (value.empty())
        return {};
    std::string masked;
    for (size_t start = 0, index = 0;; ++index) {
        const size_t end = std::min(value.find('/', start), value.size());
        if (index > 0)
            masked += "/";
        masked += (index >= 2 && end > start) ? std::string_view(kMasked) : value.substr(start, end - start);
        if (end == value.size())
            return masked;
        start = end + 1;
    }
}

// The length of the launch URL's credential key ("protocol=", its "=" plain or percent-encoded)
// at `position` of the folded text, or 0.
size_t launchKeyAt(const std::string& folded, size_t position)
{
    if (!standsAt(folded, position, "protocol"))
        return 0;
    return standsAt(folded, position + 8, "=") ? 9 : standsAt(folded, position + 8, "%3d") ? 11 : 0;
}

const char kUrlStops[] = "\" \t\r\n";

// Calls `onValue(key, start, end)` for each credential value of a launch URL in the folded
// text. A key inside a value is passed over: its items are items of that value as well.
template <typename OnValue>
void forEachLaunchValue(const std::string& folded, OnValue onValue)
{
    // A URL in a reply ends where its JSON string or line does. Found again only once passed, so
    // the text is read once however many keys it holds.
    size_t stop = 0;
    for (size_t position = folded.find("protocol"); position != kNone; position = folded.find("protocol", position)) {
        const size_t keyLength = launchKeyAt(folded, position);
        if (keyLength == 0) {
            ++position;
            continue;
        }
        if (stop < position + keyLength)
            stop = std::min(folded.find_first_of(kUrlStops, position + keyLength), folded.size());
        const size_t end = std::min(valueEnd(folded, position + keyLength), stop);
        onValue(position, position + keyLength, end);
        position = end;
    }
}

// The length of the item separator of a launch-URL value at `position`, "/" or "%2f", or 0.
size_t itemSeparatorAt(const std::string& folded, size_t position)
{
    return folded[position] == '/' ? 1 : standsAt(folded, position, "%2f") ? 3 : 0;
}

// The credential items of every launch-URL value in the folded text: the items from the third
// on, between "/" separators that may be percent-encoded. A value that the end of the text cuts
// off hides its last item to that end.
void addLaunchItemSpans(const std::string& folded, std::vector<Span>& spans)
{
    forEachLaunchValue(folded, [&](size_t, size_t start, size_t end) {
        size_t index = 0;
        size_t itemStart = start;
        for (size_t position = start; position <= end; ++position) {
            const size_t separator = position == end ? 0 : itemSeparatorAt(folded, position);
            if (position < end && separator == 0)
                continue;
            if (index >= 2 && position > itemStart)
                spans.push_back({itemStart, position});
            ++index;
            position += separator == 0 ? 0 : separator - 1;
            itemStart = position + 1;
        }
    });
}

// The launch-URL keys whose values hold a URL: the client's and the launcher's proxy, the site URL.
constexpr std::string_view kUrlValueKeys[] = {"zem_proxy=", "zemlauncher_proxy=", "zem_suri="};

// A value that holds a URL is plain, in braces, or "enc" with base64 text in braces. The decoded
// text may carry user:password; text that does not decode cannot be checked, so it is hidden as well.
std::string maskUrlValue(const std::string& value)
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

// The URL values of launch URLs that maskUrlValue would change, hidden whole.
void addUrlValueSpans(const std::string& text, const std::string& folded, std::vector<Span>& spans)
{
    for (const std::string_view key : kUrlValueKeys) {
        for (size_t position = folded.find(key); position != kNone; position = folded.find(key, position)) {
            const size_t start = position + key.size();
            position = valueEnd(folded, start);
            const std::string value = text.substr(start, position - start);
            if (maskUrlValue(value) != value)
                spans.push_back({start, position});
        }
    }
}

// The URL value of a launch URL that runs to the end of the text, with neither "&" nor the end of
// a line or JSON string after it: a text that goes on may still bring its "@" or "}".
struct OpenValue {
    size_t key = kNone;
    size_t start = kNone;
};

OpenValue openUrlValue(const std::string& folded)
{
    OpenValue open;
    for (const std::string_view key : kUrlValueKeys) {
        // A value that runs to the end holds every later key: the last one of each kind tells.
        const size_t position = folded.rfind(key);
        if (position == kNone || position > open.key)
            continue;
        const size_t start = position + key.size();
        if (valueEnd(folded, start) == folded.size() && folded.find_first_of(kUrlStops, start) == kNone)
            open = {position, start};
    }
    return open;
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

// The client's proxy and its credentials as the environment hands them to the client: the
// launcher reads and logs them when it starts the client.
using ClientProxyEnvironment = std::array<std::string, 2>;

ClientProxyEnvironment clientProxyEnvironment()
{
    return {getEnv("ZEM_PROXY"), getEnv("ZEM_PROXY_CRED")};
}

// The password of a URL that names the site or a proxy, and the user:password pair a Basic header
// carries, as written and percent-decoded (libcurl sends them decoded; what the client does is its
// own). A URL written percent-encoded whole, its "@" too, is read decoded.
void addUserPartItems(const std::string& url, std::vector<std::string>& items)
{
    const UrlParts parts = parseUrlParts(url.find('@') == kNone ? percentDecode(url) : url);
    const std::string user = urlPartBytes(parts.user);
    const std::string password = urlPartBytes(parts.password);
    if (password.empty())
        return;
    for (const auto& [shownUser, shownPassword] :
         {std::pair{user, password}, std::pair{percentDecode(user), percentDecode(password)}}) {
        items.push_back(shownPassword);
        if (!shownUser.empty())
            items.push_back(shownUser + ":" + shownPassword);
    }
}

// Every secret the run knows, as the user, the launch URL or the environment gave it.
std::vector<std::string> secretItems(const LaunchParams& params, const ClientProxyEnvironment& environment)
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
    // What a Basic header carries.
    for (const auto& [user, password] : {std::pair{&params.credentials.userName, &params.credentials.password},
                                         std::pair{&params.proxy.proxyUser, &params.proxy.proxyPassword}}) {
        if (!user->empty() && !password->empty())
            items.push_back(*user + ":" + *password);
    }
    for (const std::string* url : {&params.site.siteUrl, &params.launch.clientProxy,
                                   &params.launch.clientProxyOverride, &environment[0]})
        addUserPartItems(*url, items);
    const std::string& clientCredentials = environment[1];
    const size_t colon = clientCredentials.find(':');
    if (colon != kNone && colon + 1 < clientCredentials.size()) {
        items.push_back(clientCredentials.substr(colon + 1));
        items.push_back(clientCredentials);
    }
    return items;
}

// A short item is too likely to stand inside ordinary words: in any form it counts only as a
// whole word.
constexpr size_t kShortItem = 4;

std::string hexOf(const std::string& item)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : item) {
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

// The base64 characters that depend on the item's bits alone when the item starts `offset`
// bytes into the encoded data: what any larger base64 text that carries the item shows of it.
std::string base64Core(const std::string& item, size_t offset)
{
    const std::string encoded = base64Encode(std::string(offset, '\0') + item);
    const size_t first = (8 * offset + 5) / 6;
    const size_t last = std::min(encoded.size(), 8 * (offset + item.size()) / 6);
    return first < last ? encoded.substr(first, last - first) : std::string();
}

std::string urlSafe(std::string base64)
{
    for (char& c : base64)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return base64;
}

// Which escapings change a text: percent-encoding, and JSON escaping ("/" escaped or not).
struct Changes {
    bool percent;
    bool json;
};

// Whether percent-encoding (bit 1) and JSON escaping (bit 2) change each byte.
constexpr std::array<uint8_t, 256> kEscapedBytes = [] {
    std::array<uint8_t, 256> escaped{};
    for (size_t byte = 0; byte < escaped.size(); ++byte) {
        const bool letterOrDigit = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                   (byte >= '0' && byte <= '9');
        const bool unreserved = letterOrDigit || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        const bool json = byte == '"' || byte == '\\' || byte == '/' || byte < 0x20;
        escaped[byte] = static_cast<uint8_t>((unreserved ? 0 : 1) | (json ? 2 : 0));
    }
    return escaped;
}();

// A look-up and no branch for each byte, so a long item is read quickly.
Changes changesOf(const std::string& text)
{
    unsigned seen = 0;
    for (const char c : text)
        seen |= kEscapedBytes[static_cast<unsigned char>(c)];
    return {(seen & 1) != 0, (seen & 2) != 0};
}

// The JSON-escaped form of a text as encoders write it, "/" escaped or not.
std::string jsonEscaped(const std::string& text, bool slash)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '"' || c == '\\' || (slash && c == '/'))
            escaped += '\\';
        if (static_cast<unsigned char>(c) < 0x20)
            appendFormat(escaped, "\\u%04x", static_cast<unsigned>(c));
        else
            escaped += c;
    }
    return escaped;
}

// Every form of the item the search looks for, folded, each passed to `addForm`: plain, hex, and
// base64 (standard and URL-safe, padded, unpadded, and inside longer base64 text), each also
// percent-encoded and JSON-escaped whole, and the item form-encoded (each blank a "+"). Mixed
// encodings are found by reading the text decoded; the whole ones are searched as they stand as
// well, since a stray "%" or "\\" in front of one would make the decoded reading start out of
// step. One base64 form is made at a time, so a long item costs no more than a few of them.
template <typename AddForm>
void forEachItemForm(const std::string& item, AddForm addForm)
{
    addForm(hexOf(item));
    if (item.find(' ') != std::string::npos) {
        std::string formEncoded = item;
        replaceAll(formEncoded, " ", "+");
        addForm(foldCase(formEncoded));
        formEncoded = percentEncoded(item);
        replaceAll(formEncoded, "%20", "+");
        addForm(foldCase(formEncoded));
    }
    // An encoding that would leave the form as it is adds nothing: a long form is not made twice.
    const auto addWritten = [&](const std::string& form) {
        if (form.empty())
            return;
        addForm(foldCase(form));
        const Changes changes = changesOf(form);
        if (changes.percent)
            addForm(foldCase(percentEncoded(form)));
        if (changes.json) {
            addForm(foldCase(jsonEscaped(form, false)));
            addForm(foldCase(jsonEscaped(form, true)));
        }
    };
    addWritten(item);
    const std::string padded = base64Encode(item);
    std::vector<std::string> base64Forms{padded, padded.substr(0, padded.find('=')), base64Core(item, 0)};
    if (item.size() >= kShortItem) {
        base64Forms.push_back(base64Core(item, 1));
        base64Forms.push_back(base64Core(item, 2));
    }
    for (std::string& form : base64Forms) {
        addWritten(form);
        addWritten(urlSafe(std::move(form)));
    }
}

// An item longer than kLongItem is searched for by the heads of its forms: the first kHead bytes
// of each stand in the automaton, and where one is found the rest of that form is made piece by
// piece from the item and compared. Neither the automaton nor the memory then grows with an
// item's length. Shorter items stay whole in the automaton, where nested ones cost nothing more.
constexpr size_t kLongItem = 1024;
constexpr size_t kHead = 64;
// What the search may hold, as a launch URL may bring any number of cookies: so many bytes of
// short forms, after which an item longer than a head is searched for by its heads, and so many
// long forms, each of which a text may make the search follow.
constexpr size_t kShortFormBytes = 8 << 20;
constexpr size_t kLongForms = 1024;

// How a long item is written: a reading of it, and an escaping over that.
enum class LongReading : uint8_t { kPlain, kHex, kFormPlus, kPercentPlus, kBase64 };
enum class Escaping : uint8_t { kAsIs, kPercent, kJson, kJsonSlash };

struct LongForm {
    size_t item = 0;  // by its index among the search's items
    LongReading reading = LongReading::kPlain;
    Escaping escaping = Escaping::kAsIs;
    size_t offset = 0;  // for base64: the bytes before the item in the encoded data
    bool urlSafe = false;
};

// The forms of a long item, as forEachItemForm makes them for a short one. The padded base64
// form begins the unpadded one and the core at no offset, and a long form is hidden as far as the
// text follows it: it stands for those. An escaping that cannot change a reading is left out.
template <typename AddForm>
void forEachLongForm(const std::string& item, size_t index, AddForm addForm)
{
    addForm(LongForm{index, LongReading::kHex});
    if (item.find(' ') != std::string::npos) {
        addForm(LongForm{index, LongReading::kFormPlus});
        addForm(LongForm{index, LongReading::kPercentPlus});
    }
    addForm(LongForm{index, LongReading::kPlain});
    const Changes changes = changesOf(item);
    if (changes.percent)
        addForm(LongForm{index, LongReading::kPlain, Escaping::kPercent});
    if (changes.json) {
        addForm(LongForm{index, LongReading::kPlain, Escaping::kJson});
        addForm(LongForm{index, LongReading::kPlain, Escaping::kJsonSlash});
    }
    for (const size_t offset : {0, 1, 2}) {
        // Standard base64 holds "+", "/" and "=", which escaping changes, but no '"' or "\\".
        for (const Escaping escaping : {Escaping::kAsIs, Escaping::kPercent, Escaping::kJsonSlash})
            addForm(LongForm{index, LongReading::kBase64, escaping, offset, false});
        addForm(LongForm{index, LongReading::kBase64, Escaping::kAsIs, offset, true});
        if (offset == 0 && item.size() % 3 != 0)
            addForm(LongForm{index, LongReading::kBase64, Escaping::kPercent, offset, true});
    }
}

// Item bytes per piece of a long form: a multiple of 3, so base64 groups stay whole.
constexpr size_t kPieceBytes = 3 * 4096;

// The base64 characters that the data bytes from `from` on write, the data being the item after
// `offset` zero bytes: with an offset, only those that depend on the item's bits alone, as
// base64Core keeps them.
std::string base64Piece(const std::string& item, size_t offset, size_t from)
{
    const std::string data = from == 0 ? std::string(offset, '\0') + item.substr(0, kPieceBytes - offset)
                                       : item.substr(from - offset, kPieceBytes);
    const std::string encoded = base64Encode(data);
    if (offset == 0)
        return encoded;
    const size_t first = from == 0 ? (8 * offset + 5) / 6 : 0;
    const size_t last = std::min(encoded.size(), 8 * (offset + item.size()) / 6 - from / 3 * 4);
    return first < last ? encoded.substr(first, last - first) : std::string();
}

// The piece of a long form, folded, that the item's bytes from `from` on write (the encoded
// data's bytes, for base64); empty past its end. Every reading and escaping works byte by byte
// or group by group, so the pieces joined make the whole form.
std::string formPiece(const std::string& item, const LongForm& form, size_t from)
{
    const bool base64 = form.reading == LongReading::kBase64;
    if (from >= item.size() + (base64 ? form.offset : 0))
        return {};
    std::string piece = base64 ? base64Piece(item, form.offset, from) : item.substr(from, kPieceBytes);
    if (form.reading == LongReading::kHex)
        piece = hexOf(piece);
    if (form.reading == LongReading::kFormPlus)
        std::replace(piece.begin(), piece.end(), ' ', '+');
    if (form.reading == LongReading::kPercentPlus) {
        piece = percentEncoded(piece);
        replaceAll(piece, "%20", "+");
    }
    if (form.urlSafe)
        piece = urlSafe(std::move(piece));
    if (form.escaping == Escaping::kPercent)
        piece = percentEncoded(piece);
    else if (form.escaping != Escaping::kAsIs)
        piece = jsonEscaped(piece, form.escaping == Escaping::kJsonSlash);
    return foldCase(std::move(piece));
}

// The bytes of a long form one after another, made a piece at a time.
struct FormReader {
    const std::string* item;
    const LongForm* form;
    size_t from = 0;
    std::string piece;
    size_t used = 0;
};

// Whether the form has more bytes, its next piece made once the last one is used up.
bool formGoesOn(FormReader& reader)
{
    if (reader.used < reader.piece.size())
        return true;
    reader.piece = formPiece(*reader.item, *reader.form, reader.from);
    reader.from += kPieceBytes;
    reader.used = 0;
    return !reader.piece.empty();
}

// The next byte of the form, or -1 past its end.
int nextFormByte(FormReader& reader)
{
    return formGoesOn(reader) ? static_cast<unsigned char>(reader.piece[reader.used++]) : -1;
}

struct SecretSearch {
    std::vector<std::string> items;
    PatternSearch automaton;
    // By pattern index, as bytes for a quick look-up at every match.
    std::vector<uint8_t> wholeWordOnly;
    std::vector<uint8_t> isHead;
    std::vector<LongForm> longForms;
    std::vector<std::vector<size_t>> longFormsWithHead;  // by pattern index
    // The longest short form or head of a long one: a long form that goes on past its head is
    // followed from where the head was found.
    size_t longestForm = 0;
    // Secrets past what the search may hold: every line of every text is hidden whole.
    bool beyondBounds = false;
};

SecretSearch buildSecretSearch(std::vector<std::string> secrets)
{
    SecretSearch search;
    search.items = std::move(secrets);
    const std::vector<std::string>& items = search.items;
    std::map<std::string, bool> forms;  // of the short items, whether only as a whole word
    size_t shortFormBytes = 0;
    std::set<std::string_view> longItems;
    for (size_t i = 0; i < items.size() && !search.beyondBounds; ++i) {
        const std::string& item = items[i];
        const bool wholeWordOnly = item.size() < kShortItem;
        const bool shortRoom = shortFormBytes <= kShortFormBytes;
        if (item.size() > kLongItem || (!shortRoom && item.size() > kHead)) {
            if (longItems.insert(item).second)
                forEachLongForm(item, i, [&](const LongForm& form) { search.longForms.push_back(form); });
            search.longestForm = std::max(search.longestForm, kHead);
            search.beyondBounds = search.longForms.size() > kLongForms;
        } else if (!item.empty() && !shortRoom) {
            search.beyondBounds = true;
        } else if (!item.empty()) {
            forEachItemForm(item, [&](std::string form) {
                shortFormBytes += form.size();
                const auto [entry, added] = forms.emplace(std::move(form), wholeWordOnly);
                // A form that also stands for a long item is hidden wherever it stands.
                entry->second = entry->second && wholeWordOnly;
            });
        }
    }
    if (search.beyondBounds)
        return search;
    std::vector<std::string> patterns;
    std::map<std::string, size_t> patternIndex;
    const auto patternOf = [&](const std::string& pattern) {
        const auto [entry, added] = patternIndex.emplace(pattern, patterns.size());
        if (added) {
            patterns.push_back(pattern);
            search.wholeWordOnly.push_back(1);
            search.isHead.push_back(0);
            search.longFormsWithHead.emplace_back();
        }
        return entry->second;
    };
    for (const auto& [form, wholeWordOnly] : forms) {
        search.longestForm = std::max(search.longestForm, form.size());
        const size_t pattern = patternOf(form);
        search.wholeWordOnly[pattern] = search.wholeWordOnly[pattern] != 0 && wholeWordOnly;
    }
    for (size_t i = 0; i < search.longForms.size(); ++i) {
        const LongForm& form = search.longForms[i];
        const size_t pattern = patternOf(formPiece(items[form.item], form, 0).substr(0, kHead));
        search.wholeWordOnly[pattern] = 0;
        search.isHead[pattern] = 1;
        search.longFormsWithHead[pattern].push_back(i);
    }
    // A whole-word form is judged at each match, and a head leads to its long forms: those are
    // reported at every match; of the others, the longest ending at a position hides the rest.
    std::vector<bool> longestOnly;
    for (size_t i = 0; i < patterns.size(); ++i)
        longestOnly.push_back(search.wholeWordOnly[i] == 0 && search.isHead[i] == 0);
    search.automaton = buildPatternSearch(patterns, longestOnly);
    return search;
}

// What the run's secrets are made of, as given: compared at every call, with no item made.
struct SecretSources {
    std::vector<std::string_view> texts;
    std::array<size_t, 3> listSizes;  // so that no text can pass from one list to the next
};

SecretSources secretSources(const LaunchParams& params, const ClientProxyEnvironment& environment)
{
    const auto& credentials = params.credentials;
    SecretSources sources{{credentials.password, credentials.credentialItem2, credentials.credentialItem3,
                           credentials.credentialItem4, params.proxy.proxyPassword, credentials.apiKey,
                           credentials.userName, params.proxy.proxyUser, params.site.siteUrl,
                           params.launch.clientProxy, params.launch.clientProxyOverride, environment[0],
                           environment[1]},
                          {credentials.apiKeys.size(), credentials.headerAuthLines.size(),
                           params.proxy.proxyHeaderLines.size()}};
    for (const auto* texts : {&credentials.apiKeys, &credentials.headerAuthLines, &params.proxy.proxyHeaderLines})
        sources.texts.insert(sources.texts.end(), texts->begin(), texts->end());
    return sources;
}

// Made again only when the run's secrets change: the many items a long cookie list makes are
// not made again for every text.
const SecretSearch& secretSearch(const LaunchParams& params)
{
    static SecretSearch cached;
    static std::vector<std::string> cachedTexts;
    static std::array<size_t, 3> cachedListSizes{};
    const ClientProxyEnvironment environment = clientProxyEnvironment();
    const SecretSources sources = secretSources(params, environment);
    if (sources.listSizes != cachedListSizes ||
        !std::equal(sources.texts.begin(), sources.texts.end(), cachedTexts.begin(), cachedTexts.end())) {
        cachedTexts.assign(sources.texts.begin(), sources.texts.end());
        cachedListSizes = sources.listSizes;
        cached = buildSecretSearch(secretItems(params, environment));
    }
    return cached;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The value that `count` hex digits at `position` write, or -1.
int hexNumber(const std::string& text, size_t position, size_t count)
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

// One character of the text as a percent-encoded or JSON-escaped text writes it: the bytes it
// stands for (a "\\u" escape stands for its character in UTF-8) and the characters it takes.
struct Decoded {
    unsigned char bytes[4];
    size_t count;
    size_t width;
};

Decoded oneByte(unsigned char byte, size_t width)
{
    return {{byte}, 1, width};
}

Decoded utf8Of(uint32_t code, size_t width)
{
    if (code < 0x80)
        return oneByte(static_cast<unsigned char>(code), width);
    const size_t count = code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    static const unsigned char kLeads[] = {0, 0, 0xC0, 0xE0, 0xF0};
    Decoded decoded{{}, count, width};
    for (size_t i = count - 1; i > 0; --i, code >>= 6)
        decoded.bytes[i] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    decoded.bytes[0] = static_cast<unsigned char>(kLeads[count] | code);
    return decoded;
}

// A "\\u" escape at `position`, a surrogate pair written as two escapes taken together; false
// when it writes no character.
bool unicodeEscapeAt(const std::string& folded, size_t position, Decoded& decoded)
{
    const int value = hexNumber(folded, position + 2, 4);
    if (value < 0 || (value >= 0xDC00 && value <= 0xDFFF))
        return false;
    if (value < 0xD800 || value > 0xDBFF) {
        decoded = utf8Of(static_cast<uint32_t>(value), 6);
        return true;
    }
    const int low = standsAt(folded, position + 6, "\\u") ? hexNumber(folded, position + 8, 4) : -1;
    if (low < 0xDC00 || low > 0xDFFF)
        return false;
    const auto code = static_cast<uint32_t>(0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00));
    decoded = utf8Of(code, 12);
    return true;
}

Decoded decodedAt(const std::string& folded, size_t position)
{
    const auto plain = static_cast<unsigned char>(folded[position]);
    if (plain == '%') {
        const int value = hexNumber(folded, position + 1, 2);
        if (value >= 0)
            return oneByte(static_cast<unsigned char>(value), 3);
    }
    if (plain != '\\' || position + 1 >= folded.size())
        return oneByte(plain, 1);
    const char escaped = folded[position + 1];
    Decoded decoded{};
    if (escaped == 'u')
        return unicodeEscapeAt(folded, position, decoded) ? decoded : oneByte(plain, 1);
    if (escaped == '/' || escaped == '\\' || escaped == '"')
        return oneByte(static_cast<unsigned char>(escaped), 2);
    static const char kControls[] = "b\bf\fn\nr\rt\t";
    for (size_t i = 0; kControls[i] != '\0'; i += 2) {
        if (escaped == kControls[i])
            return oneByte(static_cast<unsigned char>(kControls[i + 1]), 2);
    }
    return oneByte(plain, 1);
}

// Whether the text from `position` to its end is a proper beginning of `shape`, in which "h"
// stands for any hex digit.
bool beginsShape(const std::string& folded, size_t position, std::string_view shape)
{
    const size_t rest = folded.size() - position;
    if (rest >= shape.size())
        return false;
    for (size_t i = 0; i < rest; ++i) {
        const char c = folded[position + i];
        if (shape[i] == 'h' ? hexValue(c) < 0 : c != shape[i])
            return false;
    }
    return true;
}

// Whether an escape begins at `position` that the end of the text cuts short: the text after it
// finishes it.
bool escapeCutAt(const std::string& folded, size_t position)
{
    if (beginsShape(folded, position, "%hh") || beginsShape(folded, position, "\\uhhhh"))
        return true;
    // A high surrogate waits for its low half.
    const int value = hexNumber(folded, position + 2, 4);
    return value >= 0xD800 && value <= 0xDBFF && beginsShape(folded, position, "\\uhhhh\\uhhhh");
}

bool isWordCharacter(const std::string& text, size_t position)
{
    const char c = position < text.size() ? text[position] : ' ';
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool standsAsWord(const std::string& text, const Span& span)
{
    return (span.start == 0 || !isWordCharacter(text, span.start - 1)) && !isWordCharacter(text, span.end);
}

// So many first characters of a form, ending a text that goes on elsewhere, are hidden.
constexpr size_t kUnfinishedForm = 3;

// The character at `position` as the reading takes it.
Decoded readAt(const std::string& folded, size_t position, bool decoded)
{
    return decoded ? decodedAt(folded, position) : oneByte(static_cast<unsigned char>(folded[position]), 1);
}

unsigned char foldByte(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Where a byte read stands in the text: the character that writes it, and its place among the
// bytes that character stands for.
struct ReadByte {
    size_t start = 0;
    size_t index = 0;
};

// Where the text, read as it stands from `position`, stops following the form that `reader`
// makes: compared a piece at a time.
size_t plainFormEnd(FormReader& reader, const std::string& folded, size_t position)
{
    while (position < folded.size() && formGoesOn(reader)) {
        const size_t count = std::min(reader.piece.size() - reader.used, folded.size() - position);
        const auto text = folded.begin() + static_cast<std::ptrdiff_t>(position);
        const auto form = reader.piece.begin() + static_cast<std::ptrdiff_t>(reader.used);
        const auto same = static_cast<size_t>(std::mismatch(text, text + static_cast<std::ptrdiff_t>(count), form).first - text);
        position += same;
        reader.used += same;
        if (same < count)
            break;
    }
    return position;
}

// Where the text, read from `from`, stops following the form that `reader` makes: a character
// that writes some of the form's bytes is taken in whole. A text that ends first, or that stops in
// an escape cut short by its end while `unfinished`, follows it to its end.
size_t longFormEnd(FormReader reader, const std::string& folded, bool decoded, bool unfinished, ReadByte from)
{
    if (!decoded)
        return plainFormEnd(reader, folded, from.start);
    for (size_t position = from.start; position < folded.size(); position += readAt(folded, position, decoded).width) {
        if (unfinished && decoded && escapeCutAt(folded, position))
            return folded.size();
        const Decoded character = readAt(folded, position, decoded);
        const size_t firstByte = position == from.start ? from.index : 0;
        for (size_t i = firstByte; i < character.count; ++i) {
            const int expected = nextFormByte(reader);
            if (expected < 0 || foldByte(character.bytes[i]) != expected)
                return i > firstByte ? position + character.width : position;
        }
    }
    return folded.size();
}

// Spans that overlap make one mask: one that overlaps the last span added joins it, so a text
// where matches crowd costs no more spans than masks.
void addSpan(std::vector<Span>& spans, const Span& span)
{
    Span* last = spans.empty() ? nullptr : &spans.back();
    if (last != nullptr && last->start < last->end && span.start < last->end && last->start < span.end) {
        last->start = std::min(last->start, span.start);
        last->end = std::max(last->end, span.end);
    } else {
        spans.push_back(span);
    }
}

// Hides the long form whose head was found at `first` as far as the text follows it, and answers
// where that is; `openForm` keeps the first start of a form followed to the end of the text. Apart
// from the search's loop, which it would only slow.
size_t hideLongForm(const SecretSearch& search, size_t form, const std::string& folded, bool decoded,
                    bool unfinished, ReadByte first, std::vector<Span>& spans, size_t& openForm)
{
    const LongForm& longForm = search.longForms[form];
    const size_t end =
        longFormEnd(FormReader{&search.items[longForm.item], &longForm, 0, {}, 0}, folded, decoded, unfinished, first);
    addSpan(spans, {first.start, end});
    if (end == folded.size())
        openForm = std::min(openForm, first.start);
    return end;
}

// One pass over the folded text, read as it stands or decoded, that adds a span for every form
// found. A match is taken back to the characters that write it through the start positions of
// the last characters read; where the head of a long form is found, the form is hidden as far as
// the text follows it. With `unfinished` set, a text that ends inside a form, or inside an escape
// that may go on one, also hides that form's first characters.
void addSecretSpans(const SecretSearch& search, const std::string& folded, bool decoded, bool unfinished,
                    std::vector<Span>& spans, size_t& openForm)
{
    const PatternSearch& automaton = search.automaton;
    // A power of two, so finding a start costs no division.
    std::vector<ReadByte> starts(std::bit_ceil(std::max<size_t>(automaton.longest, 1)));
    const size_t ring = starts.size() - 1;
    // A head found again inside the stretch its form already hides adds nothing.
    std::vector<size_t> hiddenUntil(search.longForms.size(), 0);
    int32_t state = 0;
    size_t read = 0;
    for (size_t position = 0; position < folded.size();) {
        if (unfinished && decoded && escapeCutAt(folded, position))
            break;
        const Decoded character = readAt(folded, position, decoded);
        const size_t start = position;
        position += character.width;
        // Judged once for every match here: inside a word, a whole-word form needs no look back.
        const bool wordGoesOn = isWordCharacter(folded, position);
        for (size_t i = 0; i < character.count; ++i, ++read) {
            starts[read & ring] = {start, i};
            state = nextSearchState(automaton, state, foldByte(character.bytes[i]));
            forEachMatch(automaton, state, [&](int32_t pattern) {
                const bool wholeWordOnly = search.wholeWordOnly[pattern] != 0;
                if (wholeWordOnly && wordGoesOn)
                    return;
                const ReadByte first = starts[(read + 1 - automaton.lengths[pattern]) & ring];
                const Span span{first.start, position};
                if (wholeWordOnly && !standsAsWord(folded, span))
                    return;
                addSpan(spans, span);
                if (search.isHead[pattern] != 0) [[unlikely]] {
                    for (const size_t form : search.longFormsWithHead[pattern]) {
                        if (first.start >= hiddenUntil[form])
                            hiddenUntil[form] =
                                hideLongForm(search, form, folded, decoded, unfinished, first, spans, openForm);
                    }
                }
            });
        }
    }
    const size_t depth = automaton.nodes[state].depth;
    if (unfinished && depth >= kUnfinishedForm)
        spans.push_back({starts[(read - depth) & ring].start, folded.size()});
}

// Every line of the text without its line end: what is hidden when any of it may be a secret,
// so that the lines still stand apart.
std::vector<Span> lineSpans(const std::string& text)
{
    std::vector<Span> spans;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        if (end > start)
            spans.push_back({start, end});
        start = end + 1;
    }
    return spans;
}

// The spans of `text` to hide; `unfinished` and `openForm` as for addSecretSpans.
std::vector<Span> secretSpans(const LaunchParams& params, const std::string& text, bool unfinished,
                              size_t& openForm)
{
    const SecretSearch& search = secretSearch(params);
    if (search.beyondBounds)
        return lineSpans(text);
    const std::string folded = foldCase(text);
    std::vector<Span> spans;
    addUrlPasswordSpans(folded, unfinished, spans, openForm);
    if (!search.automaton.lengths.empty()) {
        addSecretSpans(search, folded, false, unfinished, spans, openForm);
        if (folded.find('%') != kNone || folded.find('\\') != kNone)
            addSecretSpans(search, folded, true, unfinished, spans, openForm);
    }
    return spans;
}

std::vector<Span> secretSpans(const LaunchParams& params, const std::string& text, bool unfinished)
{
    size_t openForm = kNone;
    return secretSpans(params, text, unfinished, openForm);
}

// `text` with those of the spans of `before + text` that reach into it; a span begun in `before`
// puts the mask at the start of `text`.
std::string applySpansAfter(size_t beforeSize, const std::string& text, const std::vector<Span>& joinedSpans)
{
    std::vector<Span> spans;
    for (Span span : joinedSpans) {
        if (span.end < beforeSize || (span.end == beforeSize && span.start < span.end))
            continue;
        span.start = std::max(span.start, beforeSize) - beforeSize;
        span.end -= beforeSize;
        spans.push_back(span);
    }
    return applySpans(text, spans);
}

// Start-up joins a launch URL with the arguments after it, so one of its values may go on from
// one argument into the next: from `first` on, the arguments are masked again joined, each after
// a marker of its index. NUL stands in no argument, so a marker cannot be forged. An argument
// whose marker a mask took in lies inside a hidden value and is hidden whole.
void maskJoinedLaunchUrl(size_t first, std::vector<std::string>& masked)
{
    if (first + 1 >= masked.size())
        return;
    std::string joined;
    for (size_t i = first; i < masked.size(); ++i) {
        joined += '\0' + std::to_string(i) + '\0' + masked[i];
        masked[i] = kMasked;
    }
    const std::string hidden = maskLaunchUrl(joined);
    // A mask takes in a marker whole or not at all: every mask begins and ends at a separator.
    for (size_t marker = hidden.find('\0'); marker != kNone;) {
        const size_t index = std::strtoul(hidden.c_str() + marker + 1, nullptr, 10);
        const size_t start = hidden.find('\0', marker + 1) + 1;
        marker = start == 0 ? kNone : hidden.find('\0', start);
        if (start != 0 && index < masked.size())
            masked[index] = hidden.substr(start, marker == kNone ? kNone : marker - start);
    }
}

}  // namespace

bool secretsBeyondBounds(const LaunchParams& params)
{
    return secretSearch(params).beyondBounds;
}

std::string maskSecrets(const LaunchParams& params, const std::string& text)
{
    return applySpans(text, secretSpans(params, text, false));
}

std::string maskSecretsContinuing(const LaunchParams& params, const std::string& before, const std::string& text)
{
    // Every rule reads the joined text as it came: a rule that rewrote part of it first could
    // cut a secret the search would then no longer find.
    const std::string joined = before + text;
    std::vector<Span> spans = secretSpans(params, joined, true);
    const std::string folded = foldCase(joined);
    addLaunchItemSpans(folded, spans);
    addUrlValueSpans(joined, folded, spans);
    const OpenValue open = openUrlValue(folded);
    if (open.start < folded.size())
        spans.push_back({open.start, folded.size()});
    return applySpansAfter(before.size(), text, spans);
}

std::string carriedText(const LaunchParams& params, const std::string& text, size_t keep)
{
    // A decoded byte is written with at most six characters, as "\\u00e4".
    size_t cut = text.size() - std::min(text.size(), std::max(keep, secretSearch(params).longestForm * 6));
    size_t openForm = kNone;
    secretSpans(params, text, true, openForm);
    const std::string folded = foldCase(text);
    cut = std::min({cut, openForm, openUrlValue(folded).key});
    size_t key = kNone;
    size_t valueStart = 0;
    forEachLaunchValue(folded, [&](size_t at, size_t start, size_t end) {
        key = end == folded.size() ? at : kNone;
        valueStart = start;
    });
    if (key == kNone || key >= cut)
        return text.substr(cut);
    // A cut inside the key keeps the key whole; one inside a "%2f" keeps the separator whole.
    cut = std::max(cut, valueStart);
    for (size_t back = 1; back <= 2 && cut - back >= valueStart; ++back) {
        if (itemSeparatorAt(folded, cut - back) == 3) {
            cut -= back;
            break;
        }
    }
    // Only whether an item is the first, the second or a later one matters.
    size_t items = 0;
    for (size_t position = valueStart; position < cut && items < 2; ++position) {
        const size_t separator = itemSeparatorAt(folded, position);
        items += separator != 0 ? 1 : 0;
        position += separator == 0 ? 0 : separator - 1;
    }
    std::string carried = text.substr(key, valueStart - key);
    for (size_t i = 0; i < items; ++i)
        carried += "a/";
    return carried + text.substr(cut);
}

std::string maskApiKey(const std::string&)
{
    return std::string(20, '*');
}

std::string maskUrlPassword(const std::string& url)
{
    std::vector<Span> spans;
    size_t openForm = kNone;
    addUrlPasswordSpans(foldCase(url), false, spans, openForm);
    return applySpans(url, spans);
}

std::string maskLaunchUrl(const std::string& url)
{
    std::string masked = maskQueryValues(url, "protocol=", maskCredentialItems);
    for (const std::string_view key : kUrlValueKeys)
        masked = maskQueryValues(masked, key, maskUrlValue);
    return maskUrlPassword(masked);
}

std::string maskLaunchUrl(const LaunchParams& params, const std::string& url)
{
    return maskLaunchUrl(maskSecrets(params, url));
}

std::string maskLaunchUrlValue(const LaunchParams& params, const std::string& value)
{
    return maskUrlValue(maskSecrets(params, value));
}

std::vector<std::string> maskArguments(const std::vector<std::string>& arguments)
{
    std::vector<std::string> masked;
    bool secretNext = false;
    for (const std::string& argument : arguments) {
        masked.push_back(secretNext ? kMasked : maskLaunchUrl(argument));
        // The parse takes the argument after a secret option even when that option is itself
        // another option's value, so that argument is hidden too.
        secretNext = isSecretOption(argument);
    }
    const auto url = std::find_if(arguments.begin(), arguments.end(), isLaunchUrl);
    maskJoinedLaunchUrl(static_cast<size_t>(url - arguments.begin()), masked);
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
