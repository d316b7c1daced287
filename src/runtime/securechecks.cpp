/*
 * Checks an installed runtime for a secure launch. checkRuntimeXml loads and verifies the
 * manifest. checkRuntimePackage opens the ZIP that manifest names and verifies the digests of the
 * bytes open on that descriptor. checkRuntimeZip adds the check of the extracted files. Each
 * returns 0, kMissingStatus (2) or kNotValidStatus (13), with `message` set on failure; the other
 * two read the manifest that checkRuntimeXml loaded, so it runs first.
 */
#include "runtime/securechecks.h"

#include "core/files.h"
#include "core/launchparams.h"
#include "core/texthelpers.h"
#include "runtime/manifest.h"
#include "runtime/packagefile.h"

namespace {

constexpr int kMissingStatus = 2;
constexpr int kNotValidStatus = 13;

// An installed file of another user's may change under the run at any time: it is never used.
int refuseOtherUsersFile(const char* what, const std::string& path, uid_t owner, Message& message)
{
    message = "Secure Launch failure.  Runtime " + ownWords(what) + formatMessage(" %s belongs to ", path.c_str()) +
              ownerText(owner) + ".\n";
    return kNotValidStatus;
}

// What an administrator does about a runtime that is not installed whole: the files a secure
// launch expects, where, and how they are deployed.
Message installHint(const LaunchParams& params, const Message& files)
{
    // The same root, with its slash, is both where the files are to be placed and the -INSTALLDIR
    // of the deploy command.
    std::string root = getRuntimeRoot(params);
    addTrailingSlash(root);
    return "Place " + files +
           formatMessage(" in %s, then deploy the package with: zemlauncher -action secureextract -runtime %s "
                         "-INSTALLDIR %s\n",
                         root.c_str(), params.launch.runtimeName.c_str(), root.c_str());
}

}  // namespace

int checkRuntimeXml(LaunchParams& params, RuntimeManifest& manifest, const std::string& xmlPath, Message& message)
{
    if (!fileExists(xmlPath.c_str())) {
        message = formatMessage("Secure Launch failure.  Missing runtime XML %s.\n", xmlPath.c_str()) +
                  installHint(params, formatMessage("the runtime's manifest %s.xml and the ZIP package that it names",
                                                    params.launch.runtimeName.c_str()));
        return kMissingStatus;
    }
    // The load's result waits until after the owner check: another user's manifest is refused as
    // such even when it also failed to load, and the document error is printed in either case.
    const int loaded = manifest.load(params, xmlPath);
    printManifestDocumentError(params, manifest);
    if (manifest.otherUsersOwner)
        return refuseOtherUsersFile("XML", xmlPath, *manifest.otherUsersOwner, message);
    if (loaded != 0) {
        message = formatMessage("Secure Launch failure.  Runtime XML %s could not be initialized.\n", xmlPath.c_str());
        return kNotValidStatus;
    }
    if (!manifest.verify(params)) {
        message = formatMessage("Secure Launch failure.  Runtime XML %s could not be validated.\n", xmlPath.c_str());
        return kNotValidStatus;
    }
    return 0;
}

int checkRuntimePackage(LaunchParams& params, const RuntimeManifest& manifest, PackageFile& package,
                        Message& message)
{
    // The path comes from the loaded manifest, so checkRuntimeXml must have passed before this
    // runs.
    const std::string zipPath = manifest.getZipPath(params);
    if (!fileExists(zipPath.c_str())) {
        message = formatMessage("Secure Launch failure.  Missing runtime ZIP %s.\n", zipPath.c_str()) +
                  installHint(params, formatMessage("the ZIP package %s that the manifest %s.xml names",
                                                    manifest.getZipPackageName().c_str(),
                                                    params.launch.runtimeName.c_str()));
        return kMissingStatus;
    }
    // The digests are read from package.fd, so the bytes checked are those of the file the caller
    // keeps open in `package`.
    const int opened = openPackageFile(zipPath, package);
    if (opened == kOtherUsersFile)
        return refuseOtherUsersFile("ZIP", zipPath, package.owner, message);
    // A failed open, other than another user's file, and a digest mismatch give 13 with the same
    // message.
    if (opened != 0 ||
        !manifest.verifyZipDigests(params, packageDigests(package.fd, manifest.hasSignedPackage()))) {
        message = formatMessage("Secure Launch failure.  Runtime ZIP could not be validated (%s)\n", zipPath.c_str());
        return kNotValidStatus;
    }
    return 0;
}

int checkRuntimeZip(LaunchParams& params, const RuntimeManifest& manifest, Message& message)
{
    PackageFile package;
    if (const int result = checkRuntimePackage(params, manifest, package, message); result != 0)
        return result;
    // Files are checked only once the ZIP has passed; a missing ZIP gives 2 before any file is
    // looked at.
    if (!manifest.verifyFiles()) {
        message = "Secure Launch failure.  Runtime files could not be validated.\n";
        return kNotValidStatus;
    }
    return 0;
}
