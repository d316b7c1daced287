// The digest and signature checks over a loaded manifest, its package ZIP and its files.
#include <openssl/evp.h>

#include "core/launchparams.h"
#include "core/log.h"
#include "core/texthelpers.h"
#include "runtime/digests.h"
#include "runtime/manifest.h"
#include "runtime/orderedwork.h"
#include "runtime/signature.h"
#include "server/digest.h"

using tinyxml2::XMLNode;

namespace {

bool md5Matches(const std::string& path, const std::string& expected, const std::string& actual)
{
    // A blank expected digest never matches, and it is logged even outside debug output, so a
    // manifest that lacks a hash fails visibly.
    if (expected.empty()) {
        logPrintf("Runtime package : %s :: (xml) <BLANK> vs %s (actual)\n", path.c_str(), actual.c_str());
        return false;
    }
    logDebug("Runtime package : %s :: (xml) %s vs %s (actual)\n", path.c_str(), expected.c_str(), actual.c_str());
    // The comparison ignores case, so "AB12" in the XML equals "ab12" as computed.
    return toLower(expected) == toLower(actual);
}

// Checks a file's `rsafilehash` signature; logs the failure lines of the package and file checks.
bool fileSignatureMatches(const std::string& path, const std::string& rsaFileHash, const Sha256Digest& digest)
{
    std::string errorText;
    const SignatureCheck check = checkDigestSignature(decodeSignature(rsaFileHash), digest, errorText);
    if (check == SignatureCheck::kValid)
        return true;
    // Only a signature that was checked and found wrong prints errorText; any other failed outcome
    // shows just the debug line.
    if (check == SignatureCheck::kMismatch)
        logPrintf("RSA SHA256 verification failed on %s - %s\n", path.c_str(), errorText.c_str());
    logDebug("File %s :: signature does not match!\n", path.c_str());
    return false;
}

// Comments before the signature are skipped. The first other child gives the text only if it is a
// text node; anything else, such as a nested element, gives an empty string.
std::string signatureElementText(const tinyxml2::XMLElement& element)
{
    for (const XMLNode* child = element.FirstChild(); child != nullptr; child = child->NextSibling()) {
        if (child->ToComment() != nullptr)
            continue;
        return child->ToText() != nullptr ? makeString(child->Value()) : std::string();
    }
    return std::string();
}

// The MD5 of the text the manifest was parsed from; empty, like that of a missing file, when no
// document was read.
std::string parsedTextMd5Hex(const RuntimeManifest& manifest)
{
    unsigned char digest[16];
    // With no parsed document, or a failed digest, the result is empty, so md5Matches fails
    // against any non-empty expected digest.
    if (manifest.root == nullptr ||
        EVP_Digest(manifest.text.data(), manifest.text.size(), digest, nullptr, EVP_md5(), nullptr) != 1)
        return std::string();
    return lowerHex(digest, sizeof digest);
}

}  // namespace

int RuntimeManifest::verify(const LaunchParams& params) const
{
    // The checks run in a fixed order: repeated elements are refused first, then an unversioned
    // manifest is judged by MD5, and a versioned one by its signature.
    if (repeatedElement != nullptr) {
        // The element's name is the launcher's own word: past the masking budgets it still reads.
        logMessage(formatMessage("Xml %s.  Refused - more than one ", xmlPath.c_str()) + ownWords(repeatedElement) +
                   " element\n");
        return 0;
    }
    if (formatVersion == nullptr) {
        // An unversioned manifest carries no signature; it passes only when the MD5 of its parsed
        // text equals the one the launch parameters expect.
        if (md5Matches(xmlPath, params.launch.expectedManifestMd5, parsedTextMd5Hex(*this)))
            return 1;
        logDebug("Runtime zip package : %s :: hash is invalid!\n", zipPackage.c_str());
        return 0;
    }
    if (signatureElement == nullptr)
        return 0;
    // The signed part is cut from the kept text, not re-read from the file; an empty result counts
    // as an error without attempting verification.
    const std::string signedText = signedManifestText(text);
    std::string errorText;
    const SignatureCheck check =
        signedText.empty() ? SignatureCheck::kError
                           : checkDigestSignature(decodeSignature(signatureElementText(*signatureElement)),
                                                  sha256Text(signedText), errorText);
    if (check == SignatureCheck::kValid)
        return 1;
    if (check == SignatureCheck::kMismatch)
        logPrintf("RSA SHA256 verification failed - %s\n", errorText.c_str());
    logDebug("File %s :: SHA256-RSA signature does not match!\n", xmlPath.c_str());
    return 0;
}

bool RuntimeManifest::hasSignedPackage() const
{
    // Only a versioned, signed manifest adds a signature check on the ZIP; others rely on the MD5
    // alone.
    return formatVersion != nullptr && signatureElement != nullptr;
}

int RuntimeManifest::verifyZipDigests(const LaunchParams& params, const PackageDigests& digests) const
{
    const std::string zipPath = getZipPath(params);
    // The MD5 check applies to every format, so a signed package must pass both, and both digests
    // come from the same opened bytes.
    if (!md5Matches(zipPath, fileHash, digests.md5Hex)) {
        logDebug("Runtime zip package : %s :: hash is invalid!\n", zipPackage.c_str());
        return 0;
    }
    if (!hasSignedPackage())
        return 1;
    return fileSignatureMatches(zipPath, rsaFileHash, digests.sha256) ? 1 : 0;
}

ListedFileDigest digestListedFile(const std::string& path, bool oldFormat)
{
    ListedFileDigest digest;
    // Only the digest the format uses is computed; the other field keeps its default.
    if (oldFormat)
        digest.md5Hex = md5FileHex(path);
    else
        digest.sha256 = sha256File(path);
    return digest;
}

bool RuntimeManifest::hasCheckableFiles() const
{
    // This fails on an empty file list, and on a versioned manifest with no signature element.
    return !files.empty() && (formatVersion == nullptr || signatureElement != nullptr);
}

bool RuntimeManifest::listedFileMatches(size_t index, const ListedFileDigest& digest) const
{
    const ManifestFileEntry& entry = files[index];
    // A versioned manifest judges each file only by its rsafilehash signature over SHA-256; its
    // fileHash is not used.
    if (formatVersion != nullptr)
        return fileSignatureMatches(entry.fullPath, entry.rsaFileHash, digest.sha256);
    if (md5Matches(entry.fullPath, entry.fileHash, digest.md5Hex))
        return true;
    logDebug("File %s :: hash is invalid!\n", entry.fullPath.c_str());
    return false;
}

// The files' digests are made on several threads; each is judged here in the listed order, so
// the first failure and the log lines are those of a check of one file after the other.
int RuntimeManifest::verifyFiles() const
{
    if (!hasCheckableFiles())
        return 0;
    std::vector<ListedFileDigest> digests(files.size());
    // digests is sized beforehand and each worker writes only its own slot, which runInOrder reads
    // only after that compute is done.
    const auto digestFile = [&](size_t index) {
        digests[index] = digestListedFile(files[index].fullPath, formatVersion == nullptr);
    };
    const auto fileMatches = [&](size_t index) { return listedFileMatches(index, digests[index]); };
    // runInOrder returns the first rejected index, so any result short of files.size() is a
    // failure; later files may never be digested.
    return runInOrder(files.size(), digestFile, fileMatches) == files.size() ? 1 : 0;
}

int RuntimeManifest::verifyFileDigests(const std::vector<ListedFileDigest>& digests) const
{
    // Digests are matched to files by position, so a list of another length is refused outright.
    if (!hasCheckableFiles() || digests.size() != files.size())
        return 0;
    for (size_t index = 0; index < files.size(); ++index)
        if (!listedFileMatches(index, digests[index]))
            return 0;
    return 1;
}
