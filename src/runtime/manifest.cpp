/*
 * Reads a runtime manifest or launcher XML from disk and parses it with tinyxml2 into
 * RuntimeManifest's fields. readManifestText opens the file without following links, judges its
 * owner on that same descriptor, and reads at most kManifestSizeLimit bytes. load turns each read
 * failure into a result, and parse hands good text on to acceptDocument. acceptDocument walks the
 * zemmanifest root: platformpackagemap picks the package name for the platform into LaunchParams,
 * and the package of that name in packagelist is read by readChosenPackage into paths and a file
 * list. The element pointers belong to `document`, so startLoad drops them before each load, and
 * the getters answer empty unless root, platformMap and packageListElement were all found.
 */
#include "runtime/manifest.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

#include "core/launchparams.h"
#include "core/log.h"
#include "core/terminaltext.h"
#include "core/texthelpers.h"
#include "runtime/fileblocks.h"
#include "runtime/folderowner.h"
#include "runtime/pathnames.h"

using tinyxml2::XMLElement;

namespace {

// Element names are matched without regard to case; attribute names exactly.
std::vector<const XMLElement*> childrenNamed(const XMLElement* parent, const char* name)
{
    std::vector<const XMLElement*> children;
    // Only direct children are walked, never deeper descendants.
    for (const XMLElement* child = parent->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (compareNoCase(child->Name(), name) == 0)
            children.push_back(child);
    }
    return children;
}

const XMLElement* firstChildNamed(const XMLElement* parent, const char* name)
{
    const std::vector<const XMLElement*> children = childrenNamed(parent, name);
    // The first match in document order is taken; a repeated section is only noted by
    // repeatedContent, never used.
    return children.empty() ? nullptr : children.front();
}

std::string attributeText(const XMLElement& element, const char* name)
{
    // Used where a missing attribute and an empty one need not differ; readChosenPackage tests
    // Attribute() for null itself where they must.
    return makeString(element.Attribute(name));
}

// True when two of the elements carry the same value of `attribute` (any case): the readers
// would take the first of them.
bool repeatsAttribute(const std::vector<const XMLElement*>& elements, const char* attribute)
{
    // A set, not a list searched for each element: a manifest may hold hundreds of thousands.
    std::unordered_set<std::string> seen;
    for (const XMLElement* element : elements) {
        const char* value = element->Attribute(attribute);
        // Values are lowered before insertion, so "Linux-x64" and "linux-x64" count as a repeat;
        // elements without the attribute are ignored.
        if (value != nullptr && !seen.insert(toLower(value)).second)
            return true;
    }
    return false;
}

// The name of what the manifest holds twice of what its readers take the first of, or null.
const char* repeatedContent(const XMLElement* root, const std::vector<const XMLElement*>& plats,
                            const std::vector<const XMLElement*>& packages)
{
    // The three root sections are checked before plat and package values, and the first repetition
    // found is the one named: two packagelist elements give "packagelist" even when plats also
    // repeat.
    for (const char* section : {"platformpackagemap", "packagelist", "signature"}) {
        if (childrenNamed(root, section).size() > 1)
            return section;
    }
    if (repeatsAttribute(plats, "platstring"))
        return "plat";
    if (repeatsAttribute(packages, "name"))
        return "package";
    // Every package is checked for repeated launchinfo, not only the one that will be chosen.
    for (const XMLElement* package : packages) {
        if (childrenNamed(package, "launchinfo").size() > 1)
            return "launchinfo";
    }
    return nullptr;
}

std::string folderWithSlash(std::string folder)
{
    // The folder comes in by value, so the caller's string is left as it was.
    addTrailingSlash(folder);
    return folder;
}

}  // namespace

ManifestRead readManifestText(const std::string& path, std::string& text, uid_t& owner)
{
    // Cleared first, so no failure returns with text from an earlier call.
    text.clear();
    // Never through a link: in a root others may write, whoever placed one could name root's or the
    // user's own signed manifest of another runtime, and the file read would pass its owner's judge.
    // Not blocking: a pipe in the file's place fails its read instead of holding the run.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return ManifestRead::kCannotOpen;
    // Judged on the descriptor read: the path may lead elsewhere by the time of a second look.
    const int judged = judgeFileOwner(fd, owner);
    // When judgeFileOwner fails for any reason other than another user's ownership, nothing is
    // read and this default makes the result kReadError.
    BlockRead read = BlockRead::kReadError;
    if (judged == 0)
        read = readDescriptorBlocks(fd, [&text](const char* block, size_t length) {
            // The block that would pass kManifestSizeLimit is not appended and stops the read, so
            // a file of exactly the limit still reads whole while one byte more gives kTooLarge.
            if (text.size() + length > kManifestSizeLimit)
                return false;
            text.append(block, length);
            return true;
        });
    close(fd);
    // Another user's file is refused before the read result is looked at; `owner` carries that
    // user's id for load's message.
    if (judged == kOtherUsersFile)
        return ManifestRead::kOtherUsers;
    switch (read) {
    case BlockRead::kDone:
        return ManifestRead::kRead;
    case BlockRead::kCannotOpen:
    case BlockRead::kReadError:
        return ManifestRead::kReadError;
    // This callback stops a read only for size, so a stopped read is reported as too large below.
    case BlockRead::kStopped:
        break;
    }
    return ManifestRead::kTooLarge;
}

int RuntimeManifest::load(LaunchParams& params, const std::string& path)
{
    std::string fileText;
    uid_t owner = 0;
    // Read into a local string first; on success it is moved into parse, which keeps it in `text`.
    const ManifestRead read = readManifestText(path, fileText, owner);
    if (read == ManifestRead::kRead)
        return parse(params, path, std::move(fileText));
    // Failure paths clear the fields and the document, so no element of an earlier load survives.
    startLoad(path);
    document.Clear();
    if (read == ManifestRead::kTooLarge) {
        logPrintf("Xml %s.  Malformed - larger than %zu bytes\n", path.c_str(), kManifestSizeLimit);
        return failMalformed();
    }
    if (read == ManifestRead::kOtherUsers) {
        logMessage(formatMessage("Xml %s.  Refused - it belongs to ", path.c_str()) + ownerText(owner) + "\n");
        // Kept so that a caller can tell whose file was refused; startLoad resets it on the next
        // load.
        otherUsersOwner = owner;
        return failMalformed();
    }
    // Open and read failures become tinyxml2 error codes and take the same path as a document that
    // failed to parse: returned as the result and kept in documentError.
    return acceptDocument(params, read == ManifestRead::kCannotOpen ? tinyxml2::XML_ERROR_FILE_NOT_FOUND
                                                                     : tinyxml2::XML_ERROR_FILE_READ_ERROR);
}

int RuntimeManifest::parse(LaunchParams& params, const std::string& path, std::string xmlText)
{
    startLoad(path);
    text = std::move(xmlText);
    return acceptDocument(params, document.Parse(text.data(), text.size()));
}

void RuntimeManifest::forgetElements()
{
    root = nullptr;
    formatVersion = nullptr;
    platformMap = nullptr;
    packageListElement = nullptr;
    signatureElement = nullptr;
    repeatedElement = nullptr;
    plats.clear();
    packages.clear();
}

void RuntimeManifest::startLoad(const std::string& path)
{
    // `kind` is not touched here, so the caller's choice of launcher XML or runtime manifest
    // decides which LaunchParams names this load reads and writes.
    documentError = 0;
    otherUsersOwner.reset();
    files.clear();
    forgetElements();
    fileHash.clear();
    rsaFileHash.clear();
    packageName.clear();
    zipPackage.clear();
    packageDir.clear();
    configDir.clear();
    launchName.clear();
    text.clear();
    xmlPath = path;
}

int RuntimeManifest::finish(int result)
{
    lastResult = result;
    return result;
}

int RuntimeManifest::failMalformed()
{
    files.clear();
    // reset also sets kind back to kRuntimeManifest, so a launcher XML that fails this way is
    // taken as a runtime manifest unless its kind is set again.
    reset();
    return finish(1);
}

int RuntimeManifest::acceptDocument(LaunchParams& params, int documentResult)
{
    // 0 means tinyxml2 parsed the text; any other code is returned as it is, with no element read.
    lastResult = documentResult;
    documentError = documentResult;
    const char* path = xmlPath.c_str();
    // A verbose run shows the number on standard output instead (printManifestDocumentError).
    if (params.flags.verbose && documentResult != 0)
        return documentResult;
    // A verbose run with a document error has returned already, so this debug line sees only
    // successes, or the errors of runs that are not verbose.
    logDebug("Load xml %s.  Result %d\n", path, documentResult);
    if (documentResult != 0) {
        logDebug("XML failed consistency check (%s -> %d)\n", path, documentResult);
        return documentResult;
    }

    root = document.FirstChildElement();
    // The root's name is compared ignoring case, so <ZemManifest> passes as well.
    if (root == nullptr || compareNoCase(root->Name(), "zemmanifest") != 0) {
        logPrintf("Xml %s.  Malformed - no zemmanifest section\n", path);
        return failMalformed();
    }
    // Null means a manifest without a format version: each file then needs filehash; with a
    // version and a signature section, each file needs rsafilehash.
    formatVersion = root->Attribute("version");
    platformMap = firstChildNamed(root, "platformpackagemap");
    if (platformMap == nullptr) {
        logPrintf("Xml %s.  Malformed - no platformpackagemap section\n", path);
        return failMalformed();
    }
    plats = childrenNamed(platformMap, "plat");
    if (plats.empty()) {
        logPrintf("Xml %s.  Malformed - platformpackagemap section does not have plat elements\n", path);
        // Unlike the other structural failures, this returns 1 without failMalformed, so the
        // document and the elements found so far are kept.
        return finish(1);
    }
    // Runs before packagelist is looked for, writing into LaunchParams the name the loop below
    // matches; when no plat matches, the name there is left as it was.
    choosePlatformPackage(params);
    packageListElement = firstChildNamed(root, "packagelist");
    if (packageListElement == nullptr) {
        logPrintf("Xml %s.  Malformed - packagelist section missing\n", path);
        return failMalformed();
    }
    signatureElement = firstChildNamed(root, "signature");
    packages = childrenNamed(packageListElement, "package");
    // Only recorded: loading goes on taking the first of anything repeated.
    repeatedElement = repeatedContent(root, plats, packages);

    const std::string& wanted =
        kind == kLauncherXml ? params.launch.launcherPackageName : params.launch.runtimePackageName;
    // The first package whose name matches (any case) is read; when none does, the load still
    // returns 0, with no files and empty package fields.
    for (const XMLElement* package : packages) {
        const char* name = package->Attribute("name");
        if (name != nullptr && compareNoCase(name, wanted.c_str()) == 0)
            return readChosenPackage(params, *package);
    }
    logPrintf("XML completed consistency check (%d).\n", 0);
    return finish(0);
}

void RuntimeManifest::choosePlatformPackage(LaunchParams& params)
{
    const std::string& platform = kind == kLauncherXml ? params.launch.launcherPlatform : params.launch.platform;
    std::string& packageField =
        kind == kLauncherXml ? params.launch.launcherPackageName : params.launch.runtimePackageName;
    for (const XMLElement* plat : plats) {
        const char* platString = plat->Attribute("platstring");
        if (platString != nullptr && compareNoCase(platString, platform.c_str()) == 0) {
            packageField = attributeText(*plat, "package");
            return;
        }
    }
}

int RuntimeManifest::readChosenPackage(const LaunchParams& params, const XMLElement& package)
{
    const char* path = xmlPath.c_str();
    packageName = attributeText(package, "name");
    zipPackage = attributeText(package, "zippackage");
    fileHash = attributeText(package, "filehash");
    rsaFileHash = attributeText(package, "rsafilehash");
    const XMLElement* launchInfo = firstChildNamed(&package, "launchinfo");
    // "zemc" is used only when there is no launchinfo at all; a launchinfo without a name gives an
    // empty name.
    launchName = launchInfo != nullptr ? attributeText(*launchInfo, "name") : "zemc";
    // getCacheFolderName answers here because root, platformMap and packageListElement are already
    // set; these paths are built before zippackage is checked, and a failed check below returns
    // before the file list is built.
    packageDir = folderWithSlash(getRuntimeRoot(params)) + getCacheFolderName() + "/";
    configDir = folderWithSlash(params.storage.configFolder) + getCacheFolderName() + "/";

    // A missing zippackage returns 1 without failMalformed, so the fields read above are kept.
    if (package.Attribute("zippackage") == nullptr) {
        logPrintf("Xml %s.  Package %s - missing  zippackage attribute\n", path, packageName.c_str());
        return finish(1);
    }
    // These names become paths in the user's cache: none may climb out of its folder.
    if (!isSafePathComponent(zipPackage)) {
        logPrintf("Xml %s.  Malformed - unsafe zippackage name %s\n", path, zipPackage.c_str());
        return failMalformed();
    }
    if (launchInfo != nullptr && launchInfo->Attribute("name") != nullptr && !isSafeRelativePath(launchName)) {
        logPrintf("Xml %s.  Malformed - unsafe launchinfo name %s\n", path, launchName.c_str());
        return failMalformed();
    }
    // A file without a file attribute is skipped, but one unsafe file name fails the whole
    // manifest.
    for (const XMLElement* element : childrenNamed(&package, "file")) {
        const char* file = element->Attribute("file");
        if (file == nullptr) {
            logPrintf("Xml %s.  File entry missing file attribute (skipping)\n", path);
            continue;
        }
        if (!isSafeRelativePath(file)) {
            logPrintf("Xml %s.  Malformed - unsafe file name %s\n", path, file);
            return failMalformed();
        }
        // A manifest without a version skips files that have no filehash.
        if (formatVersion == nullptr && element->Attribute("filehash") == nullptr) {
            logPrintf("Xml %s.  File %s missing filehash attribute (skipping)\n", path, file);
            continue;
        }
        // A versioned manifest without a signature section keeps files that have no rsafilehash.
        if (formatVersion != nullptr && signatureElement != nullptr && element->Attribute("rsafilehash") == nullptr) {
            logPrintf("Xml %s.  File %s missing rsafilehash attribute (skipping)\n", path, file);
            continue;
        }
        // The listed name is joined to packageDir, so each entry holds its full path inside the
        // cache folder.
        files.push_back(ManifestFileEntry{packageDir + file, attributeText(*element, "filehash"),
                                          attributeText(*element, "rsafilehash"), attributeText(*element, "id")});
    }
    logPrintf("XML completed consistency check (%d).\n", 0);
    return finish(0);
}

void RuntimeManifest::reset()
{
    document.Clear();
    // The kind goes back to runtime manifest, and all element pointers go with the document.
    kind = kRuntimeManifest;
    forgetElements();
}

bool RuntimeManifest::isLoaded() const
{
    // All three sections are needed; the getters below answer empty until they are found.
    return root != nullptr && platformMap != nullptr && packageListElement != nullptr;
}

std::string RuntimeManifest::getZipPackageName() const
{
    return isLoaded() ? zipPackage : std::string();
}

std::string RuntimeManifest::getCacheFolderName() const
{
    // The cache folder is named after the ZIP it comes from, with kCacheFolderSuffix added.
    return isLoaded() ? zipPackage + kCacheFolderSuffix : std::string();
}

std::string RuntimeManifest::getPackageDir() const
{
    return isLoaded() ? packageDir : std::string();
}

std::string RuntimeManifest::getConfigDir() const
{
    return isLoaded() ? configDir : std::string();
}

std::string RuntimeManifest::getLaunchName() const
{
    return isLoaded() ? launchName : std::string();
}

std::string RuntimeManifest::getZipPath(const LaunchParams& params) const
{
    // The ZIP lies directly in the runtime root, beside the cache folder named after it.
    return isLoaded() ? folderWithSlash(getRuntimeRoot(params)) + zipPackage : std::string();
}

void printManifestDocumentError(const LaunchParams& params, const RuntimeManifest& manifest)
{
    // Printed only in verbose runs, which are the ones acceptDocument returns from early without
    // logging the error.
    if (params.flags.verbose && manifest.documentError != 0)
        printMessage(stdout, formatMessage("Error: %i\n", manifest.documentError));
}
