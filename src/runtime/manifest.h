// The runtime manifest: which package a platform uses, its ZIP with digests, the client inside it
// and every file it holds. One process-wide object, loaded and checked on each launch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <tinyxml2.h>
#include <vector>

#include "runtime/digests.h"

struct LaunchParams;

struct ManifestFileEntry {
    std::string fullPath;
    std::string fileHash;
    std::string rsaFileHash;
    std::string id;
};

// What a listed file is checked by: its MD5 in an old-format manifest, else its SHA-256.
struct ListedFileDigest {
    std::string md5Hex;
    Sha256Digest sha256{};
};

// The digest of the file at `path` that a manifest of that format checks.
ListedFileDigest digestListedFile(const std::string& path, bool oldFormat);

enum ManifestKind : uint16_t { kRuntimeManifest = 0, kLauncherXml = 1 };

// What a package's folder name adds to its ZIP's name: "<zippackage>-cache".
constexpr char kCacheFolderSuffix[] = "-cache";

// Manifests beyond this size are refused as malformed before they are parsed.
constexpr size_t kManifestSizeLimit = 16 * 1024 * 1024;

struct RuntimeManifest {
    int32_t lastResult = 0;
    // tinyxml2's error number of the last load; 0 when its text was read as XML.
    int documentError = 0;
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* root = nullptr;
    const char* formatVersion = nullptr;
    const tinyxml2::XMLElement* platformMap = nullptr;
    std::vector<const tinyxml2::XMLElement*> plats;
    const tinyxml2::XMLElement* packageListElement = nullptr;
    const tinyxml2::XMLElement* signatureElement = nullptr;
    std::vector<const tinyxml2::XMLElement*> packages;
    std::string fileHash;
    std::string rsaFileHash;
    std::string packageName;
    std::string zipPackage;
    std::string packageDir;
    std::string configDir;
    std::string launchName;
    std::vector<ManifestFileEntry> files;
    std::string xmlPath;
    // The text the document was parsed from: the manifest's own check digests these very bytes,
    // never its file again, which may have changed since.
    std::string text;
    uint16_t kind = kRuntimeManifest;
    // Set when the file at xmlPath belongs to another user than the run's or root: it was not read.
    std::optional<uid_t> otherUsersOwner;
    // What the document holds twice of a section, plat, package or launchinfo that the readers
    // take the first of (null when nothing): such a manifest fails its check, since the signed
    // or digested text could then say one thing and the readers another.
    const char* repeatedElement = nullptr;

    // 0 loaded; tinyxml2's error number when the file is missing, unreadable, empty or not XML;
    // 1 when its structure or a name in it is not acceptable, or another user owns it.
    int load(LaunchParams& params, const std::string& path);
    // The same checks over a text already read, which the manifest keeps; `path` names it in the log.
    int parse(LaunchParams& params, const std::string& path, std::string xmlText);
    void reset();
    bool isLoaded() const;

    std::string getZipPackageName() const;
    // "<zippackage>-cache": the package's folder in the runtime root and the client's working
    // folder in the config folder.
    std::string getCacheFolderName() const;
    std::string getPackageDir() const;
    std::string getConfigDir() const;
    std::string getLaunchName() const;
    std::string getZipPath(const LaunchParams& params) const;

    // The checks answer 1 (valid) or 0 (invalid); they log why and never end the run.
    int verify(const LaunchParams& params) const;
    // The package ZIP's check, over digests made of the bytes of the file that was opened and is
    // then extracted.
    int verifyZipDigests(const LaunchParams& params, const PackageDigests& digests) const;
    // Whether the package is checked by its signature too, and so needs its SHA-256.
    bool hasSignedPackage() const;
    int verifyFiles() const;
    // The same check over digests already made of the listed files, in the order of `files`.
    int verifyFileDigests(const std::vector<ListedFileDigest>& digests) const;

private:
    // Whether the listed files can pass their check at all.
    bool hasCheckableFiles() const;
    // Judges one listed file by its digest, with the lines a failure logs.
    bool listedFileMatches(size_t index, const ListedFileDigest& digest) const;
    // Drops the pointers into the document and the lists read from it.
    void forgetElements();
    void startLoad(const std::string& path);
    int finish(int result);
    int failMalformed();
    int acceptDocument(LaunchParams& params, int documentResult);
    void choosePlatformPackage(LaunchParams& params);
    int readChosenPackage(const LaunchParams& params, const tinyxml2::XMLElement& package);
};

// A verbose run shows the XML error number of a manifest that did not load; the loader itself
// prints nothing.
void printManifestDocumentError(const LaunchParams& params, const RuntimeManifest& manifest);

enum class ManifestRead { kRead, kCannotOpen, kReadError, kTooLarge, kOtherUsers };

// Reads a manifest whole, refusing one larger than kManifestSizeLimit and, unread, one that
// belongs to another user than the run's or root (`owner` receives the file's owner).
ManifestRead readManifestText(const std::string& path, std::string& text, uid_t& owner);
