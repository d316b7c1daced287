#include "runtime/signature.h"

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
        logPrintf("Failed to create RSA - %s\n", "the built-in key is not an RSA key of 1024 bits or more");
        return nullptr;
    }
    return key;
}

}  // namespace

std::string signedManifestText(const std::string& manifestText)
{
    static const std::string startTag = "<signature>";
    static const std::string endTag = "</signature>";
    const size_t start = manifestText.find(startTag);
    const size_t end = manifestText.find(endTag);
    if (start == std::string::npos || end == std::string::npos || end < start)
        return std::string();
    return manifestText.substr(0, start) + "<signature/>" + manifestText.substr(end + endTag.size());
}

std::string decodeSignature(const std::string& base64Text)
{
    std::string text = base64Text;
    replaceAll(text, "\r", "");
    replaceAll(text, "\n", "");
    return base64Decode(text);
}

SignatureCheck checkDigestSignature(const std::string& signature, const Sha256Digest& digest, std::string& errorText)
{
    errorText.clear();
    const Key key = readBuiltInKey();
    if (!key)
        return SignatureCheck::kError;
    std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1) {
        errorText = openSslErrorText();
        return SignatureCheck::kError;
    }
    const int result = EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                       signature.size(), digest.data(), digest.size());
    errorText = openSslErrorText();
    if (result == 1)
        return SignatureCheck::kValid;
    return result == 0 ? SignatureCheck::kMismatch : SignatureCheck::kError;
}

std::string openSslErrorText()
{
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[2048];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += buffer;
    }
    return text;
}
