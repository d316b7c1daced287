#include "server/debugtrace.h"

#include <algorithm>
#include <cstdio>

#include "core/launchparams.h"
#include "core/log.h"
#include "core/masking.h"
#include "core/terminaltext.h"
#include "core/texthelpers.h"
#include "server/callbacks.h"
#include "server/transfer.h"

namespace {

constexpr size_t kRowBytes = 16;
// Enough of a block to hold the start of a launch-URL key or a URL marker split off by its end,
// or of any secret form not longer than that.
constexpr size_t kCarriedBytes = 1024;
// The most that is carried from one block to the next, as a text that follows a long secret on
// and on is carried from where that secret began.
constexpr size_t kLongestCarried = 256 << 10;

const char* traceLabel(curl_infotype type)
{
    switch (type) {
    case CURLINFO_HEADER_IN:
        return "<= Recv header";
    case CURLINFO_HEADER_OUT:
        return "=> Send header";
    case CURLINFO_DATA_IN:
        return "<= Recv data";
    case CURLINFO_DATA_OUT:
        return "=> Send data";
    case CURLINFO_SSL_DATA_IN:
        return "<= Recv SSL data";
    default:
        return "=> Send SSL data";
    }
}

std::string headerName(const std::string& line)
{
    std::string name = line.substr(0, line.find(':'));
    trimLeft(name);
    trimRight(name);
    return name;
}

bool isSecretHeader(const std::string& line, const std::vector<std::string>& names)
{
    if (line.find(':') == std::string::npos)
        return false;
    const std::string name = headerName(line);
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& secret) { return compareNoCase(name.c_str(), secret.c_str()) == 0; });
}

void appendRow(std::string& text, const std::string& bytes, size_t offset, size_t dumpLength)
{
    appendFormat(text, "%4.4lx: ", static_cast<unsigned long>(offset));
    for (size_t k = 0; k < kRowBytes; ++k) {
        if (offset + k < dumpLength)
            appendFormat(text, "%02x ", static_cast<unsigned char>(bytes[offset + k]));
        else
            text += "   ";
    }
    for (size_t k = offset; k < std::min(offset + kRowBytes, dumpLength); ++k) {
        const auto c = static_cast<unsigned char>(bytes[k]);
        text.push_back(c >= 32 && c <= 127 ? static_cast<char>(c) : '.');
    }
    text += "\n";
}

// The log keeps the trace as it was traced; the terminal gets it without control characters.
void writeTrace(const std::string& text)
{
    printTerminalSafe(stderr, text);
    launcherLog().write(text.c_str());
}

}  // namespace

std::vector<std::string> secretHeaderNames(const LaunchParams& params)
{
    std::vector<std::string> names{"Authorization", "Proxy-Authorization", "Cookie"};
    for (const auto* lines : {&params.credentials.headerAuthLines, &params.proxy.proxyHeaderLines}) {
        for (const std::string& line : *lines)
            names.push_back(headerName(line));
    }
    return names;
}

std::string maskHeaderBlock(const std::string& block, const std::vector<std::string>& names)
{
    std::string masked;
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find('\n', start);
        end = end == std::string::npos ? block.size() : end + 1;
        std::string line = block.substr(start, end - start);
        size_t content = line.size();
        while (content > 0 && (line[content - 1] == '\n' || line[content - 1] == '\r'))
            --content;
        if (isSecretHeader(line.substr(0, content), names))
            line = maskHeaderLine(line.substr(0, content)) + line.substr(content);
        masked += line;
        start = end;
    }
    return masked;
}

std::string formatTraceBlock(const char* label, const std::string& bytes, size_t size, int64_t limit,
                             uint8_t& dumpNext)
{
    const long length = static_cast<long>(size);
    std::string text;
    if (limit >= 1 && dumpNext == 0) {
        formatString(text, "%s, %10.10ld bytes (0x%8.8lx) [skipping print]\n", label, length,
                     static_cast<unsigned long>(size));
        return text;
    }
    // The masks may make the shown bytes more or fewer than the traced ones.
    size_t dumpLength = bytes.size();
    if (limit >= 1) {
        dumpNext = 0;
        dumpLength = std::min(dumpLength, static_cast<size_t>(limit));
    }
    if (limit >= 1 && size > static_cast<size_t>(limit))
        formatString(text, "%s, %10.10ld bytes (0x%8.8lx) -- limiting to %ld bytes\n", label, length,
                     static_cast<unsigned long>(size), static_cast<long>(limit));
    else
        formatString(text, "%s, %10.10ld bytes (0x%8.8lx)\n", label, length, static_cast<unsigned long>(size));
    for (size_t offset = 0; offset < dumpLength; offset += kRowBytes)
        appendRow(text, bytes, offset, dumpLength);
    return text;
}

std::string traceText(TraceState& trace, curl_infotype type, const std::string& block)
{
    const LaunchParams& params = *trace.params;
    if (type == CURLINFO_TEXT)
        return "== Info: " + maskSecrets(params, block);
    // The whole block is masked before it is cut into rows, so no secret hides across a row's end,
    // and with the end of the block before it, so none hides across the blocks' border. Bodies
    // carry launch URLs with credential items, and request lines carry session ids.
    std::string shown = block;
    const bool dumped = trace.dumpLimit < 1 || trace.dumpNext != 0;
    if (dumped && type != CURLINFO_SSL_DATA_IN && type != CURLINFO_SSL_DATA_OUT) {
        const size_t direction = type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN ? 1 : 0;
        std::string& before = trace.shownBefore[direction];
        if (trace.restHidden[direction])
            return formatTraceBlock(traceLabel(type), "********", block.size(), trace.dumpLimit, trace.dumpNext);
        // What is carried is the text as it came: the secrets are searched for in it whole.
        shown = maskSecretsContinuing(params, before, block);
        before = carriedText(params, before + block, kCarriedBytes);
        trace.restHidden[direction] = before.size() > kLongestCarried;
    }
    // Named headers are hidden whole, so hiding them after the search can only hide more.
    if (type == CURLINFO_HEADER_OUT)
        shown = maskHeaderBlock(shown, secretHeaderNames(params));
    return formatTraceBlock(traceLabel(type), shown, block.size(), trace.dumpLimit, trace.dumpNext);
}

int curlDebugTrace(CURL*, curl_infotype type, char* data, size_t size, void* userData)
{
    if (type > CURLINFO_SSL_DATA_OUT)
        return 0;
    writeTrace(traceText(*static_cast<TraceState*>(userData), type, std::string(data, size)));
    return 0;
}
