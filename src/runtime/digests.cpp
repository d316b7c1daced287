/*
 * Computes MD5 and SHA-256 digests through OpenSSL's EVP interface. digestBlocks is the core: it
 * feeds each block handed over by a BlockSource into one context and finalizes only when every
 * read and every update succeeded. digestFile and digestDescriptor adapt reading from a path or
 * from a descriptor to that interface. The public wrappers turn a failure into an empty hex string
 * or all-zero bytes. packageDigests hands MD5 and, when asked for, SHA-256 to runInOrder as two
 * indexed tasks on the same descriptor.
 */
#include "runtime/digests.h"

#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <unistd.h>

#include "runtime/fileblocks.h"
#include "runtime/orderedwork.h"
#include "server/digest.h"

namespace {

// Deleter for the unique_ptr, so the context is freed on every return path.
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Digests what can be read of the file until its end or a read error; false when it cannot be
// opened or the digest cannot be made.
bool digestFile(const std::string& path, const EVP_MD* algorithm, unsigned char* out)
{
    return digestBlocks(algorithm, out, [&](const std::function<bool(const char*, size_t)>& consume) {
        // A read error part way through still counts as success here; only a file that cannot be
        // opened fails.
        return readFileBlocks(path, consume) != BlockRead::kCannotOpen;
    });
}

bool digestDescriptor(int fd, const EVP_MD* algorithm, unsigned char* out)
{
    return digestBlocks(algorithm, out, [&](const std::function<bool(const char*, size_t)>& consume) {
        // Unlike digestFile, anything short of a complete read fails, so a descriptor read only in
        // part yields no digest.
        return readDescriptorBlocks(fd, consume) == BlockRead::kDone;
    });
}

}  // namespace

bool digestBlocks(const EVP_MD* algorithm, unsigned char* out, const BlockSource& readBlocks)
{
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1)
        return false;
    bool updated = true;
    const bool read = readBlocks([&](const char* block, size_t length) {
        // Returning false from the callback reports a failed update to the reader, so that reading
        // can stop there.
        updated = EVP_DigestUpdate(context.get(), block, length) == 1;
        return updated;
    });
    return read && updated && EVP_DigestFinal_ex(context.get(), out, nullptr) == 1;
}

std::string md5FileHex(const std::string& path)
{
    unsigned char digest[16];
    if (!digestFile(path, EVP_md5(), digest))
        return std::string();
    return lowerHex(digest, sizeof digest);
}

Sha256Digest sha256File(const std::string& path)
{
    Sha256Digest digest{};
    if (!digestFile(path, EVP_sha256(), digest.data()))
        digest.fill(0);
    return digest;
}

Sha256Digest sha256Text(const std::string& text)
{
    Sha256Digest digest{};
    if (EVP_Digest(text.data(), text.size(), digest.data(), nullptr, EVP_sha256(), nullptr) != 1)
        digest.fill(0);
    return digest;
}

PackageDigests packageDigests(const std::string& path, bool withSha256)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened yields an empty MD5 and an all-zero SHA-256.
    if (fd < 0)
        return PackageDigests{};
    PackageDigests digests = packageDigests(fd, withSha256);
    close(fd);
    return digests;
}

PackageDigests packageDigests(int fd, bool withSha256)
{
    PackageDigests digests;
    runInOrder(
        withSha256 ? 2 : 1,
        [&](size_t index) {
            // Index 0 is always the MD5 task; index 1 exists only when withSha256 is set.
            if (index == 0) {
                unsigned char md5[16];
                // On failure md5Hex stays empty, matching md5FileHex.
                if (digestDescriptor(fd, EVP_md5(), md5))
                    digests.md5Hex = lowerHex(md5, sizeof md5);
            } else if (!digestDescriptor(fd, EVP_sha256(), digests.sha256.data())) {
                digests.sha256.fill(0);
            }
        },
        [](size_t) { return true; });
    return digests;
}
