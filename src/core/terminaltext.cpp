#include "core/terminaltext.h"

#include "core/launchparams.h"
#include "core/log.h"
#include "core/masking.h"

namespace {

bool isContinuation(const std::string& text, size_t position)
{
    return position < text.size() && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence that starts at `position`, or 0.
size_t utf8SequenceLength(const std::string& text, size_t position)
{
    const auto lead = static_cast<unsigned char>(text[position]);
    size_t length = 0;
    unsigned char lowest = 0x80;  // the least second byte, against overlong and surrogate forms
    unsigned char highest = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = lead == 0xE0 ? 0xA0 : 0x80;
        highest = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = lead == 0xF0 ? 0x90 : 0x80;
        highest = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (position + length > text.size())
        return 0;
    const auto second = static_cast<unsigned char>(text[position + 1]);
    if (second < lowest || second > highest)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!isContinuation(text, position + i))
            return 0;
    }
    return length;
}

bool isControl(unsigned char c)
{
    return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

// The code point of the valid sequence of `length` bytes at `position`.
char32_t codePoint(const std::string& text, size_t position, size_t length)
{
    static const unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t point = static_cast<unsigned char>(text[position]) & kLeadBits[length];
    for (size_t i = 1; i < length; ++i)
        point = (point << 6) | (static_cast<unsigned char>(text[position + i]) & 0x3F);
    return point;
}

// The C1 controls, and the marks, embeddings, overrides and isolates that reorder the text
// around them: a right-to-left override makes "gpj.exe" read as "exe.jpg".
bool isControlPoint(char32_t point)
{
    return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200E || point == 0x200F ||
           (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

std::string terminalSafeText(const std::string& text)
{
    std::string safe;
    safe.reserve(text.size());
    for (size_t position = 0; position < text.size();) {
        const auto c = static_cast<unsigned char>(text[position]);
        // A byte outside a valid sequence stands alone; 0x80 to 0x9F are C1 controls to an
        // 8-bit terminal.
        const size_t sequence = c < 0x80 ? 1 : utf8SequenceLength(text, position);
        const size_t length = sequence == 0 ? 1 : sequence;
        // A line end written "\r\n" cannot overwrite what stands before it.
        const bool lineEnd = c == '\r' && position + 1 < text.size() && text[position + 1] == '\n';
        const bool control =
            sequence > 1 ? isControlPoint(codePoint(text, position, length)) : isControl(c) && !lineEnd;
        if (control)
            safe += '?';
        else
            safe.append(text, position, length);
        position += length;
    }
    return safe;
}

void printTerminalSafe(FILE* stream, const std::string& text)
{
    fputs(terminalSafeText(text).c_str(), stream);
    fflush(stream);
}

void printSiteList(const LaunchParams& params, const std::string& list)
{
    // The site's list may quote the run's secrets as well as any reply may.
    const std::string masked = maskSecrets(params, list);
    printTerminalSafe(stdout, masked + "\n");
    if (params.flags.verbose)
        launcherLog().write(masked.c_str());
}

void printMessage(FILE* stream, const Message& message)
{
    printTerminalSafe(stream, maskedMessageText(getLaunchParams(), message));
}

void printAndLog(const Message& message)
{
    printMessage(stdout, message);
    logMessage(message);
}
