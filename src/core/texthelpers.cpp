/*
 * Helpers for std::string used across the launcher, with set answers for null pointers and
 * out-of-range indexes. Searching and replacing share standsAt and walkMatches. grownBy sizes the
 * output once, so a replace builds the new text in a single pass. The printf-style helpers all go
 * through vformatText, which formats into a stack buffer first and formats again only when the
 * output is longer. The null-tolerant assign and append functions and narrow turn C texts and wide
 * texts into std::string.
 */
#include "core/texthelpers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <locale>
#include <string_view>
#include <utility>

namespace {

// Compared byte by byte: a call for each position of a long text would cost more than the test.
bool standsAt(std::string_view text, size_t position, std::string_view pattern)
{
    // Callers keep position below text.size(), so the first byte can be read before the length
    // check; a pattern longer than what is left never matches.
    if (text[position] != pattern[0] || text.size() - position < pattern.size())
        return false;
    for (size_t i = 1; i < pattern.size(); ++i) {
        if (text[position + i] != pattern[i])
            return false;
    }
    return true;
}

// Walks `text` from `position`: `onMatch` at each match of `pattern`, which is then stepped over
// whole, and `onByte` with every other byte.
template <typename OnMatch, typename OnByte>
void walkMatches(std::string_view text, size_t position, std::string_view pattern, OnMatch onMatch, OnByte onByte)
{
    while (position < text.size()) {
        if (standsAt(text, position, pattern)) {
            onMatch();
            // Stepping over the whole match means matches never overlap: in "aaa" the pattern "aa"
            // matches once, at 0.
            position += pattern.size();
        } else {
            onByte(text[position++]);
        }
    }
}

// How much longer replacing makes `text`: counted only when it grows at all, since a result that
// shrinks is simply cut to fit. One byte never overlaps itself and is counted the quick way.
size_t grownBy(std::string_view text, std::string_view pattern, std::string_view replacement)
{
    // Only a longer replacement can need more room than the text already has.
    if (replacement.size() <= pattern.size())
        return 0;
    size_t count = 0;
    if (pattern.size() == 1)
        count = static_cast<size_t>(std::count(text.begin(), text.end(), pattern[0]));
    else
        walkMatches(text, 0, pattern, [&count] { ++count; }, [](char) {});
    return count * (replacement.size() - pattern.size());
}

}  // namespace

void assignString(std::string& target, const std::string& source)
{
    if (&target != &source)
        target = source;
}

void assignCString(std::string& target, const char* source)
{
    // A null source empties the target rather than failing.
    if (source == nullptr) {
        target.clear();
        return;
    }
    target = std::string(source);  // the temporary makes a pointer into target safe
}

void assignNarrow(std::string& target, const std::wstring& source)
{
    target = narrow(source);
}

void appendCString(std::string& target, const char* source)
{
    // The copy is made before appending, so a source pointing into target is read before target
    // may reallocate.
    if (source != nullptr)
        target.append(std::string(source));
}

int compareNoCase(const char* a, const char* b)
{
    // Only ASCII A to Z fold; other bytes compare as signed chars, so a byte such as 0xE9 sorts
    // below 'a'. Neither pointer may be null.
    const auto fold = [](char c) -> signed char {
        return static_cast<signed char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    };
    for (;; ++a, ++b) {
        const signed char x = fold(*a);
        const signed char y = fold(*b);
        // Stops at the first difference or at the shared terminator: "Abc" against "abd" gives 'c'
        // - 'd', which is -1.
        if (x != y || *a == '\0')
            return x - y;
    }
}

std::string mid(const std::string& text, int start, int count)
{
    const int length = static_cast<int>(text.size());
    // Example: mid("hello", 3, 10) clamps count to 2 and gives "lo"; a negative start reads from
    // 0.
    if (start < 0)
        start = 0;
    if (count < 0)
        count = 0;
    if (start >= length)
        return {};
    if (count > length - start)
        count = length - start;
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(count));
}

std::string copyString(const std::string& text)
{
    return text;
}

int indexOf(const std::string& text, const char* what)
{
    // A null `what` searches for the empty text, which is found at 0.
    const size_t position = text.find(what == nullptr ? "" : what);
    return position == std::string::npos ? -1 : static_cast<int>(position);
}

std::string left(const std::string& text, int n)
{
    if (n < 1)
        return {};
    // substr itself cuts a count past the end, so left("ab", 5) is "ab".
    return text.substr(0, static_cast<size_t>(n));
}

std::string right(const std::string& text, int n)
{
    if (n < 1)
        return {};
    if (static_cast<size_t>(n) >= text.size())
        return text;
    return text.substr(text.size() - static_cast<size_t>(n));
}

std::string makeString(const char* text)
{
    return text == nullptr ? std::string() : std::string(text);
}

std::string narrow(const std::wstring& text)
{
    // URL parts are ASCII; like the global classic locale, stop at the first character it cannot map.
    std::string result(text.size(), '\0');
    const auto& facet = std::use_facet<std::ctype<wchar_t>>(std::locale());
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        // The result keeps the input's length: from the first character outside ASCII on, the
        // bytes stay zero, so a reader of it as a C text sees only the part before.
        if (c < 0 || c > 127)
            break;
        result[i] = facet.narrow(c, '\0');
    }
    return result;
}

std::vector<std::string> split(const std::string& text, const char* delimiter)
{
    std::vector<std::string> pieces;
    const std::string whole(text.c_str());  // up to the first zero byte
    const std::string separator(delimiter);
    // An empty text gives no pieces, and an empty delimiter gives the whole text as one piece.
    if (whole.empty() || separator.empty())
        return whole.empty() ? pieces : std::vector<std::string>{whole};
    size_t start = 0;
    for (;;) {
        const size_t position = whole.find(separator, start);
        if (position == std::string::npos) {
            pieces.push_back(whole.substr(start));
            return pieces;
        }
        // Adjacent or trailing delimiters give empty pieces: split("a,,b,", ",") gives "a", "",
        // "b", "".
        pieces.push_back(whole.substr(start, position - start));
        start = position + separator.size();
    }
}

void addTrailingSlash(std::string& text)
{
    // An empty text becomes "/".
    if (text.empty() || text.back() != '/')
        text.push_back('/');
}

int replaceAll(std::string& text, const char* from, const char* to)
{
    // A null or empty pattern changes nothing; a null replacement deletes each match.
    if (from == nullptr || *from == '\0')
        return 0;
    // The views point into text, which stays untouched until the final move, so the walk stays
    // valid even when `from` points into text.
    const std::string_view source(text);
    const std::string_view pattern(from);
    const std::string_view replacement(to == nullptr ? "" : to);
    size_t first = 0;
    while (first < source.size() && !standsAt(source, first, pattern))
        ++first;
    // Without a match the text is left as it is and nothing is allocated.
    if (first == source.size())
        return 0;
    // Built anew in one pass: replacing in place would move the rest of the text at every match.
    // The search goes on after each match, never inside what replaced it.
    std::string result(source.size() + grownBy(source.substr(first), pattern, replacement), '\0');
    // The bytes before the first match are copied unchanged, and grownBy counts only from the
    // first match on.
    char* out = std::copy_n(source.data(), first, result.data());
    int count = 0;
    walkMatches(
        source, first, pattern,
        [&] {
            out = std::copy(replacement.begin(), replacement.end(), out);
            ++count;
        },
        [&out](char c) { *out++ = c; });
    // The buffer was sized for the largest outcome and is cut to what was written. Example: "aaa"
    // with "aa" replaced by "b" writes "ba" and returns 1.
    result.resize(static_cast<size_t>(out - result.data()));
    text = std::move(result);
    return count;
}

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    // `prefix` must not be null; only the first strlen(prefix) bytes of text are compared.
    return text.size() >= length && compareNoCase(text.substr(0, length).c_str(), prefix) == 0;
}

std::string vformatText(const char* format, va_list args)
{
    va_list measure;
    // The copy is used up by the measuring pass, which leaves args free for a second pass.
    va_copy(measure, args);
    char small[1024];
    const int needed = std::vsnprintf(small, sizeof small, format, measure);
    va_end(measure);
    if (needed < 0)
        return {};
    // Output shorter than 1024 bytes comes from the stack buffer without a second pass.
    if (static_cast<size_t>(needed) < sizeof small)
        return std::string(small, std::strlen(small));
    std::string result(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(result.data(), result.size(), format, args);
    // The result is cut at the first zero byte, so a %c given 0 ends the text there.
    result.resize(std::strlen(result.c_str()));
    return result;
}

void formatString(std::string& target, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    target = vformatText(format, args);
    va_end(args);
}

void appendFormat(std::string& target, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    target += vformatText(format, args);
    va_end(args);
}

std::string& trimLeft(std::string& text)
{
    size_t i = 0;
    // isspace follows the current C locale; the cast keeps bytes above 127 from being passed as
    // negative values.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    text.erase(0, i);
    return text;
}

std::string& trimRight(std::string& text)
{
    size_t end = text.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    text.erase(end);
    return text;
}

std::string toLower(const std::string& text)
{
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}
