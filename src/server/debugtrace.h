// The verbose trace of a transfer, with every secret hidden at every log level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <curl/curl.h>
#include <string>
#include <vector>

#include "core/masking.h"

struct LaunchParams;
struct TraceState;

// The request layer's name for the one masking (maskSecrets), kept for its callers.
inline std::string maskRequestSecrets(const LaunchParams& params, const std::string& text)
{
    return maskSecrets(params, text);
}

// The header names whose values the trace hides: Authorization, Proxy-Authorization, Cookie
// and the names of the header-authentication lines.
std::vector<std::string> secretHeaderNames(const LaunchParams& params);

// A block of header lines with the values of the named headers (any case) hidden.
std::string maskHeaderBlock(const std::string& block, const std::vector<std::string>& names);

// The heading and hexadecimal rows of one traced block of `size` bytes, the rows made of `bytes`
// (the block as the log may show it). A positive `limit` dumps at most that many bytes of the
// block flagged by `dumpNext` (which it clears) and only heads the others.
std::string formatTraceBlock(const char* label, const std::string& bytes, size_t size, int64_t limit,
                             uint8_t& dumpNext);

// The trace of one block of libcurl's debug callback with every secret hidden: libcurl's own
// text line, or the heading and rows of a header or data block. The trace keeps the end of each
// direction's last block, to find secrets that a block's border splits.
std::string traceText(TraceState& trace, curl_infotype type, const std::string& block);
