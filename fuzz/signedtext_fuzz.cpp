// What is signed is what is read. The input is a manifest with one signature element; the
// target signs its signed text with the build's test key, puts the signature in front of the
// element's content and loads the result. For every manifest that then verifies, the readers
// must take exactly what they take from the signed text alone: nothing from inside the
// signature element or from any other byte that the signature does not cover.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/launchparams.h"
#include "fuzzsupport.h"
#include "runtime/manifest.h"
#include "runtime/signature.h"

namespace {

EVP_PKEY* signingKey()
{
    static EVP_PKEY* const key = [] {
        FILE* file = fopen(ZEM_FUZZ_SIGNING_KEY, "r");
        if (file == nullptr) {
            fprintf(stderr, "signedtext: no test key at %s (a build with its own key pair is needed)\n",
                    ZEM_FUZZ_SIGNING_KEY);
            abort();
        }
        EVP_PKEY* read = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
        fclose(file);
        if (read == nullptr)
            abort();
        return read;
    }();
    return key;
}

std::string base64Signature(const std::string& text)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    size_t length = 0;
    std::string signature;
    if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, signingKey()) != 1 ||
        EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        abort();
    signature.resize(length);
    if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        abort();
    EVP_MD_CTX_free(context);
    signature.resize(length);
    std::string encoded(4 * ((signature.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                        reinterpret_cast<const unsigned char*>(signature.data()),
                                        static_cast<int>(signature.size()));
    encoded.resize(static_cast<size_t>(written));
    return encoded;
}

// Everything the launch takes from a manifest, as one text.
std::string whatTheReadersTake(const RuntimeManifest& manifest)
{
    std::string taken = std::to_string(manifest.lastResult) + "|" +
                        (manifest.formatVersion != nullptr ? manifest.formatVersion : "(none)") + "|" +
                        manifest.fileHash + "|" + manifest.rsaFileHash + "|" + manifest.packageName + "|" +
                        manifest.zipPackage + "|" + manifest.packageDir + "|" + manifest.configDir + "|" +
                        manifest.launchName + "|" + std::to_string(manifest.files.size());
    for (const ManifestFileEntry& file : manifest.files)
        taken += "|" + file.fullPath + "|" + file.fileHash + "|" + file.rsaFileHash + "|" + file.id;
    return taken;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    useQuietFullLog();
    signingKey();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = inputText(data, size);
    const std::string signedText = signedManifestText(input);
    if (signedText.empty())
        return 0;
    size_t contentStart = std::string::npos;
    for (const MarkupTag& tag : readMarkupTags(input)) {
        if (!tag.closing && input.compare(tag.start, tag.end - tag.start, "<signature>") == 0) {
            contentStart = tag.end;
            break;
        }
    }
    if (contentStart == std::string::npos)
        abort();  // the signed text was cut at a signature element that the tags do not show
    const std::string manifestText =
        input.substr(0, contentStart) + base64Signature(signedText) + input.substr(contentStart);
    if (signedManifestText(manifestText) != signedText)
        abort();  // the element's content must never reach the signed text

    LaunchParams params;
    params.storage.configFolder = scratchFolder() + "/";
    RuntimeManifest manifest;
    const std::string path = writeScratchFile("manifest.xml", reinterpret_cast<const uint8_t*>(manifestText.data()),
                                              manifestText.size());
    if (manifest.load(params, path) != 0 || manifest.verify(params) != 1)
        return 0;
    RuntimeManifest signedOnly;
    signedOnly.parse(params, path, signedText);
    if (whatTheReadersTake(manifest) != whatTheReadersTake(signedOnly))
        abort();
    return 0;
}
