/*
 * Computes SHA-1 digests through OpenSSL's one-shot EVP call and writes them, like any byte
 * string, as lower-case hexadecimal text.
 */
#include "server/digest.h"

#include <openssl/evp.h>

std::string sha1Hex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest yields an empty string rather than partial hex.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        return {};
    return lowerHex(digest, length);
}

std::string lowerHex(const unsigned char* bytes, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // The high nibble comes first. Example: byte 0xA5 gives "a5".
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}
