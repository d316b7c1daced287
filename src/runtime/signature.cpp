/*
 * Checks a manifest's signature against an RSA public key built into the program. readMarkupTags
 * scans the text for element tags, skipping comments, CDATA, processing instructions and
 * declarations. signedManifestText uses those tags to swap the single signature element for an
 * empty "<signature/>", which yields the text that was signed. decodeSignature turns the base64
 * value into bytes, and checkDigestSignature verifies them against a SHA-256 digest, reading the
 * key afresh on each call. openSslErrorText drains OpenSSL's error queue into readable text.
 */
#include "runtime/signature.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "buildinputs.h"
#include "core/log.h"
#include "core/texthelpers.h"
#include "core/urlparts.h"

namespace {

// Smallest accepted size for the built-in key; a smaller key, or one that is not RSA, makes
// reading it fail.
constexpr int kMinimumKeyBits = 1024;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// Returns null after logging when the buffer, the PEM parse or the type and size check fails; the
// -1 length makes the buffer end at the string's terminating NUL.
Key readBuiltInKey()
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(kManifestPublicKeyPem, -1));
    if (!bio) {
        logPrintf("Failed to create key BIO - %s\n", openSslErrorText().c_str());
        return nullptr;
    }
    Key key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        logPrintf("Failed to create RSA - %s\n", openSslErrorText().c_str());
        return nullptr;
    }
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key.get()) < kMinimumKeyBits) {
        logPrintf("Failed to create RSA - the built-in key is not an RSA key of 1024 bits or more\n");
        return nullptr;
    }
    return key;
}

// compare clamps the length to what remains, so a partial match at the end of the text counts as
// no match; position must not exceed text.size(), or compare throws.
bool textAt(const std::string& text, size_t position, const char* expected)
{
    return text.compare(position, strlen(expected), expected) == 0;
}

// Where the markup that starts at `position` ends (just past it), stepping over quoted
// attribute values; npos when it does not end.
size_t tagEnd(const std::string& text, size_t position)
{
    // For <a title="x>y"> the '>' inside the quotes is passed over, because i jumps to the closing
    // quote.
    for (size_t i = position; i < text.size(); ++i) {
        if (text[i] == '"' || text[i] == '\'') {
            i = text.find(text[i], i + 1);
            if (i == std::string::npos)
                return i;
        } else if (text[i] == '>') {
            return i + 1;
        }
    }
    return std::string::npos;
}

// Markup that holds no element: comments, CDATA sections, processing instructions and
// declarations, each up to the end that the XML parser looks for.
size_t skipNonElement(const std::string& text, size_t position)
{
    // "<!--" and "<![CDATA[" come before the general "<!", so a comment holding a '>' is not cut
    // short at that '>'.
    static const std::pair<const char*, const char*> kinds[] = {
        {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}};
    for (const auto& [opening, closing] : kinds) {
        if (!textAt(text, position, opening))
            continue;
        const size_t end = text.find(closing, position + strlen(opening));
        return end == std::string::npos ? end : end + strlen(closing);
    }
    // Returning position unchanged tells the caller that an element tag starts here.
    return position;
}

}  // namespace

std::vector<MarkupTag> readMarkupTags(const std::string& text)
{
    std::vector<MarkupTag> tags;
    size_t position = text.find('<');
    while (position != std::string::npos) {
        const size_t skipped = skipNonElement(text, position);
        if (skipped != position) {
            // An unterminated comment or section yields npos, which ends the scan.
            position = skipped == std::string::npos ? skipped : text.find('<', skipped);
            continue;
        }
        MarkupTag tag;
        tag.start = position;
        tag.closing = textAt(text, position, "</");
        const size_t nameStart = position + (tag.closing ? 2 : 1);
        // The name stops at white space, '/' or '>', so "<signature/>" gives "signature"; min
        // keeps nameEnd inside the text when no stop character follows.
        const size_t nameEnd = std::min(text.find_first_of(" \t\r\n/>", nameStart), text.size());
        tag.name = text.substr(nameStart, nameEnd - nameStart);
        tag.end = tagEnd(text, nameEnd);
        // A tag with no closing '>' ends the scan; tags already found are still returned.
        if (tag.end == std::string::npos)
            break;
        tags.push_back(tag);
        position = text.find('<', tag.end);
    }
    return tags;
}

std::string signedManifestText(const std::string& manifestText)
{
    std::vector<MarkupTag> signatureTags;
    for (const MarkupTag& tag : readMarkupTags(manifestText)) {
        // Case is ignored here, so "<SIGNATURE>" is counted and then rejected by the exact
        // comparison below rather than slipping past.
        if (compareNoCase(tag.name.c_str(), "signature") == 0)
            signatureTags.push_back(tag);
    }
    // Exactly one element, written exactly as the site writes it: anything else could make the
    // parser read content that the signed text leaves out.
    if (signatureTags.size() != 2 || signatureTags[0].closing || !signatureTags[1].closing)
        return std::string();
    const MarkupTag& start = signatureTags[0];
    const MarkupTag& end = signatureTags[1];
    // Each whole tag must be the bare form, so attributes or spacing such as "<signature >" give
    // the empty string, meaning no usable signed text.
    if (manifestText.compare(start.start, start.end - start.start, "<signature>") != 0 ||
        manifestText.compare(end.start, end.end - end.start, "</signature>") != 0)
        return std::string();
    // Example: "<m><signature>QUJD</signature></m>" becomes "<m><signature/></m>".
    return manifestText.substr(0, start.start) + "<signature/>" + manifestText.substr(end.end);
}

std::string decodeSignature(const std::string& base64Text)
{
    // Decoding steps over white space, line breaks included, in the same pass.
    return base64Decode(base64Text);
}

SignatureCheck checkDigestSignature(const std::string& signature, const Sha256Digest& digest, std::string& errorText)
{
    errorText.clear();
    const Key key = readBuiltInKey();
    if (!key)
        return SignatureCheck::kError;
    std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new(key.get(), nullptr));
    // Naming SHA-256 makes the digest bytes get verified as given, with no further hashing.
    if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1) {
        errorText = openSslErrorText();
        return SignatureCheck::kError;
    }
    const int result = EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                       signature.size(), digest.data(), digest.size());
    // Error text is gathered even on success or mismatch, which also empties OpenSSL's error queue
    // for later calls.
    errorText = openSslErrorText();
    if (result == 1)
        return SignatureCheck::kValid;
    // 0 means the signature does not match; any other value, a negative one for instance, is an
    // error.
    return result == 0 ? SignatureCheck::kMismatch : SignatureCheck::kError;
}

std::string openSslErrorText()
{
    std::string text;
    // ERR_get_error returns 0 once the queue is empty; the messages are joined with no separator.
    while (const unsigned long code = ERR_get_error()) {
        char buffer[2048];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += buffer;
    }
    return text;
}
