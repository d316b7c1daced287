// URL splitting and base64 decoding, over any text.
#include "core/urlparts.h"
#include "fuzzsupport.h"
#include "core/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = inputText(data, size);
    parseUrlParts(text);
    base64Decode(text);
    // What the encoder writes decodes back to the very bytes.
    if (base64Decode(base64Encode(text)) != text)
        abort();
    return 0;
}
