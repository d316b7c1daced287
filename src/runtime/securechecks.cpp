#include "runtime/securechecks.h"

#include "core/files.h"
#include "core/launchparams.h"
#include "core/texthelpers.h"
#include "runtime/manifest.h"

int checkRuntimeXml(LaunchParams& params, RuntimeManifest& manifest, const std::string& xmlPath, std::string& message)
{
    if (!fileExists(xmlPath.c_str())) {
        formatString(message, "Secure Launch failure.  Missing runtime XML %s.\n", xmlPath.c_str());
        return 2;
    }
    const int loaded = manifest.load(params, xmlPath);
    printManifestDocumentError(params, manifest);
    if (loaded != 0) {
        formatString(message, "Secure Launch failure.  Runtime XML %s could not be initialized.\n", xmlPath.c_str());
        return 13;
    }
    if (!manifest.verify(params)) {
        formatString(message, "Secure Launch failure.  Runtime XML %s could not be validated.\n", xmlPath.c_str());
        return 13;
    }
    return 0;
}

int checkRuntimeZip(LaunchParams& params, const RuntimeManifest& manifest, std::string& message)
{
    const std::string zipPath = manifest.getZipPath(params);
    if (!fileExists(zipPath.c_str())) {
        formatString(message, "Secure Launch failure.  Missing runtime ZIP %s.\n", zipPath.c_str());
        return 2;
    }
    if (!manifest.verifyZipPackage(params)) {
        formatString(message, "Secure Launch failure.  Runtime ZIP could not be validated (%s)\n", zipPath.c_str());
        return 13;
    }
    if (!manifest.verifyFiles()) {
        message = "Secure Launch failure.  Runtime files could not be validated.\n";
        return 13;
    }
    return 0;
}
