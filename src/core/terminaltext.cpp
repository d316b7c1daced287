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
        // U+0080 to U+009F: the two bytes C2 80 to C2 9F.
        const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[position + 1]) <= 0x9F;
        // A line end written "\r\n" cannot overwrite what stands before it.
        const bool lineEnd = c == '\r' && position + 1 < text.size() && text[position + 1] == '\n';
        if (c1 || (length == 1 && isControl(c) && !lineEnd)) {
            safe += '?';
            position += c1 ? 2 : 1;
        } else {
            safe.append(text, position, length);
            position += length;
        }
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
    printTerminalSafe(stdout, list + "\n");
    if (params.flags.verbose)
        launcherLog().write(maskSecrets(params, list).c_str());
}

void printAndLog(const std::string& text)
{
    printTerminalSafe(stdout, text);
    logPrintf("%s", text.c_str());
}
