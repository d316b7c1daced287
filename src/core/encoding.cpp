/*
 * Wraps libcurl's escape and unescape for percent-encoding, and an OpenSSL base64 filter pushed
 * onto a memory BIO for base64. Each libcurl result is copied into a std::string and released with
 * curl_free.
 */
#include "core/encoding.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>

bool percentEncode(const std::string& text, std::string& encoded)
{
    // No curl handle is passed, and the size is given explicitly, so embedded NUL bytes are
    // encoded too.
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (escaped == nullptr)
        return false;
    encoded = escaped;
    curl_free(escaped);
    return true;
}

std::string percentEncoded(const std::string& text)
{
    std::string encoded;
    return percentEncode(text, encoded) ? encoded : std::string();
}

std::string percentDecode(const std::string& text)
{
    int length = 0;
    char* decoded = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
    // If decoding fails, the text is returned unchanged.
    if (decoded == nullptr)
        return text;
    // The reported length is used, so a decoded "%00" stays in the result.
    std::string result(decoded, static_cast<size_t>(length));
    curl_free(decoded);
    return result;
}

std::string base64Encode(const std::string& text)
{
    if (text.empty())
        return {};
    BIO* filter = BIO_new(BIO_f_base64());
    BIO* memory = BIO_new(BIO_s_mem());
    if (filter == nullptr || memory == nullptr) {
        BIO_free(filter);
        BIO_free(memory);
        return {};
    }
    BIO_set_flags(filter, BIO_FLAGS_BASE64_NO_NL);
    BIO* chain = BIO_push(filter, memory);
    std::string result;
    // The flush writes out the final partial group and its "=" padding; the memory BIO's bytes are
    // copied before the chain is freed.
    if (BIO_write(chain, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size()) &&
        BIO_flush(chain) == 1) {
        char* bytes = nullptr;
        const long length = BIO_get_mem_data(memory, &bytes);
        if (length > 0)
            result.assign(bytes, static_cast<size_t>(length));
    }
    BIO_free_all(chain);
    return result;
}
