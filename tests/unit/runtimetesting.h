// Shared set-up of the runtime tests: a private runtime root and config folder, the log in a
// private file at debug level, and manifests signed with the build's test key.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <string>

#include "core/launchparams.h"
#include "capturedlog.h"
#include "core/log.h"
#include "runtime/digests.h"
#include "server/digest.h"
#include "tempfolder.h"

class RuntimeTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(temp.path.empty());
        params.storage.binaryStorageFolder = temp / "runtimes/";
        params.storage.configFolder = temp / "config/";
        std::filesystem::create_directories(params.storage.binaryStorageFolder);
        std::filesystem::create_directories(params.storage.configFolder);
    }
    std::string logText() const { return capturedLog.bytes(); }

    CapturedLog capturedLog;
    TempFolder temp;
    LaunchParams params;
};

inline std::string md5Hex(const std::string& text)
{
    unsigned char digest[16];
    EVP_Digest(text.data(), text.size(), digest, nullptr, EVP_md5(), nullptr);
    return lowerHex(digest, sizeof digest);
}

inline bool haveTestPrivateKey()
{
    return std::filesystem::exists(ZEM_TEST_PRIVATE_KEY);
}

// Base64 of the RSA-SHA256 signature of `text` made with the build's test private key.
inline std::string signText(const std::string& text)
{
    FILE* file = fopen(ZEM_TEST_PRIVATE_KEY, "r");
    if (file == nullptr)
        return std::string();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr),
                                                            EVP_PKEY_free);
    fclose(file);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    if (!key || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        return std::string();
    std::string signature(length, '\0');
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(text.data()), text.size());
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                        reinterpret_cast<const unsigned char*>(signature.data()),
                                        static_cast<int>(length));
    base64.resize(static_cast<size_t>(written));
    return base64;
}

inline std::string signFile(const std::string& path)
{
    return signText(readTextFile(path));
}
