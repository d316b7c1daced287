#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "runtime/digests.h"
#include "runtime/folderowner.h"
#include "server/digest.h"
#include "runtime/manifest.h"
#include "runtime/securechecks.h"
#include "runtime/signature.h"
#include "runtimetesting.h"
#include "secretspastbounds.h"

namespace {

// Breaks a base64 text into lines as the site's tools do.
std::string wrapLines(const std::string& text, size_t width)
{
    std::string wrapped;
    for (size_t i = 0; i < text.size(); i += width)
        wrapped += text.substr(i, width) + "\r\n";
    return wrapped;
}

// A runtime with one package "p.zip" holding two files, written into the test's runtime root.
class ManifestChecksTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        packageDir = params.storage.binaryStorageFolder + "p.zip-cache/";
        std::filesystem::create_directories(packageDir + "bin");
        writeTextFile(packageDir + "bin/zemc", "client");
        writeTextFile(packageDir + "readme", "text");
        zipPath = params.storage.binaryStorageFolder + "p.zip";
        writeTextFile(zipPath, "zip bytes");
        xmlPath = params.storage.binaryStorageFolder + "rt.xml";
    }

    int verifyZipAtItsPath()
    {
        return manifest.verifyZipDigests(params, packageDigests(zipPath, manifest.hasSignedPackage()));
    }

    // Old format: every digest is an MD5; the manifest's own comes from the launch URL.
    void writeOldManifest()
    {
        writeTextFile(xmlPath, "<zemmanifest><platformpackagemap><plat platstring='linux-x64' package='p'/>"
                               "</platformpackagemap><packagelist><package name='p' zippackage='p.zip' filehash='" +
                                   md5Hex("zip bytes") + "'><file file='bin/zemc' filehash='" + md5Hex("client") +
                                   "'/><file file='readme' filehash='" + md5Hex("text") +
                                   "'/></package></packagelist></zemmanifest>\n");
        params.launch.expectedManifestMd5 = md5Hex(readTextFile(xmlPath));
    }

    // Signed format: the manifest text with "<signature/>" in place of its signature is signed.
    void writeSignedManifest(const std::string& signatureStartTag = "<signature>", const std::string& lineEnd = "\n")
    {
        const std::string head = "<zemmanifest version=\"2\">" + lineEnd +
                                 "<platformpackagemap><plat platstring='linux-x64' package='p'/></platformpackagemap>" +
                                 lineEnd + "<packagelist><package name='p' zippackage='p.zip' filehash='" +
                                 md5Hex("zip bytes") + "' rsafilehash='" + signFile(zipPath) +
                                 "'><file file='bin/zemc' rsafilehash='" + signFile(packageDir + "bin/zemc") +
                                 "'/><file file='readme' rsafilehash='" + wrapLines(signFile(packageDir + "readme"), 64) +
                                 "'/></package></packagelist>" + lineEnd;
        const std::string tail = lineEnd + "</zemmanifest>" + lineEnd;
        const std::string signature = wrapLines(signText(head + "<signature/>" + tail), 64);
        writeTextFile(xmlPath, head + signatureStartTag + signature + "</signature>" + tail);
    }

    int loadAndVerify()
    {
        EXPECT_EQ(manifest.load(params, xmlPath), 0);
        return manifest.verify(params);
    }

    RuntimeManifest manifest;
    std::string packageDir;
    std::string zipPath;
    std::string xmlPath;
};

}  // namespace

TEST(RuntimeDigests, FilesAndTextsDigestAsLowerCaseHex)
{
    TempFolder temp;
    writeTextFile(temp / "abc", "abc");
    EXPECT_EQ(md5FileHex(temp / "abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5FileHex(temp / "missing"), "");
    const Sha256Digest digest = sha256File(temp / "abc");
    EXPECT_EQ(lowerHex(digest.data(), digest.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Text("abc"), digest);
    EXPECT_EQ(sha256File(temp / "missing"), Sha256Digest{});
}

TEST(RuntimeSignature, SignedTextEmptiesTheOneSignatureElementThatTheParserSees)
{
    const struct {
        std::string manifest;
        std::string signedText;
    } cases[] = {
        {"<a>\r\n<signature>c2ln\r\nbmF0</signature>\r\n</a>", "<a>\r\n<signature/>\r\n</a>"},
        {"<a><!-- <signature> --><b c='<signature>'/><![CDATA[</signature>]]><signature>x</signature></a>",
         "<a><!-- <signature> --><b c='<signature>'/><![CDATA[</signature>]]><signature/></a>"},
        // Two elements, or an end tag that the parser accepts but the site never writes: content
        // between the two would be parsed but not signed.
        {"<a><signature>x</signature><signature>y</signature></a>", ""},
        {"<a><signature>x</signature ><p/><signature></signature></a>", ""},
        {"<a><signature>x</signature\n><p/><!-- </signature> --></a>", ""},
        {"<a><signature/></a>", ""},
        {"<a><signature>x</a>", ""},
        {"<a><signature id='1'>x</signature></a>", ""},
        {"<a><Signature>x</Signature></a>", ""},
        {"<a></signature><signature></a>", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(signedManifestText(c.manifest), c.signedText) << c.manifest;
}

TEST_F(ManifestChecksTest, OldFormatManifestMatchesTheLaunchUrlDigestInAnyCase)
{
    writeOldManifest();
    for (char& c : params.launch.expectedManifestMd5)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(loadAndVerify(), 1);
    EXPECT_EQ(verifyZipAtItsPath(), 1);
    EXPECT_EQ(manifest.verifyFiles(), 1);

    params.launch.expectedManifestMd5 = md5Hex("something else");
    EXPECT_EQ(manifest.verify(params), 0);
    EXPECT_NE(logText().find("Runtime zip package : p.zip :: hash is invalid!"), std::string::npos);

    params.launch.expectedManifestMd5.clear();
    EXPECT_EQ(manifest.verify(params), 0);
    EXPECT_NE(logText().find("Runtime package : " + xmlPath + " :: (xml) <BLANK> vs "), std::string::npos);
}

TEST_F(ManifestChecksTest, OldFormatCatchesADamagedZipOrFile)
{
    writeOldManifest();
    ASSERT_EQ(loadAndVerify(), 1);
    writeTextFile(packageDir + "readme", "texT");
    EXPECT_EQ(manifest.verifyFiles(), 0);
    EXPECT_NE(logText().find("File " + packageDir + "readme :: hash is invalid!"), std::string::npos);
    writeTextFile(zipPath, "zip bytes, changed");
    EXPECT_EQ(verifyZipAtItsPath(), 0);
}

TEST_F(ManifestChecksTest, SignedManifestZipAndFilesVerifyWithTheBuiltInKey)
{
    if (!haveTestPrivateKey())
        GTEST_SKIP() << "the build took its public key from outside; no private key to sign with";
    for (const char* lineEnd : {"\n", "\r\n"}) {
        writeSignedManifest("<signature>", lineEnd);
        EXPECT_EQ(loadAndVerify(), 1) << "line end " << (lineEnd[1] ? "CRLF" : "LF");
        EXPECT_EQ(verifyZipAtItsPath(), 1);
        EXPECT_EQ(manifest.verifyFiles(), 1);
    }
}

TEST_F(ManifestChecksTest, SignedChecksFailOnAnyChange)
{
    if (!haveTestPrivateKey())
        GTEST_SKIP() << "the build took its public key from outside; no private key to sign with";
    writeSignedManifest();
    ASSERT_EQ(loadAndVerify(), 1);

    writeTextFile(packageDir + "bin/zemc", "client!");
    EXPECT_EQ(manifest.verifyFiles(), 0);
    EXPECT_NE(logText().find("RSA SHA256 verification failed on " + packageDir + "bin/zemc - "), std::string::npos);
    EXPECT_NE(logText().find("File " + packageDir + "bin/zemc :: signature does not match!"), std::string::npos);

    writeTextFile(zipPath, "zip bytes");
    manifest.rsaFileHash = manifest.rsaFileHash.substr(0, 8) + "*" + manifest.rsaFileHash.substr(8);
    EXPECT_EQ(verifyZipAtItsPath(), 0);

    std::string text = readTextFile(xmlPath);
    text.replace(text.find("linux-x64"), 9, "linux-X64");
    writeTextFile(xmlPath, text);
    EXPECT_EQ(loadAndVerify(), 0);
    EXPECT_NE(logText().find("RSA SHA256 verification failed - "), std::string::npos);
    EXPECT_NE(logText().find("File " + xmlPath + " :: SHA256-RSA signature does not match!"), std::string::npos);
}

TEST_F(ManifestChecksTest, ASignatureTagWithAnAttributeIsNotTheSignedForm)
{
    if (!haveTestPrivateKey())
        GTEST_SKIP() << "the build took its public key from outside; no private key to sign with";
    writeSignedManifest("<signature kind=\"rsa\">");
    EXPECT_EQ(loadAndVerify(), 0);
    EXPECT_NE(manifest.signatureElement, nullptr);
}

TEST_F(ManifestChecksTest, ContentThatTheReadersTakeTheFirstOfMayNotBeRepeated)
{
    writeOldManifest();
    const std::string original = readTextFile(xmlPath);
    const struct {
        const char* before;
        const char* inserted;
    } cases[] = {
        {"<platformpackagemap>", "<platformpackagemap><plat platstring='x' package='q'/></platformpackagemap>"},
        {"<packagelist>", "<packagelist/>"},
        {"<plat ", "<plat platstring='LINUX-x64' package='q'/>"},
        {"<package ", "<package name='P' zippackage='q.zip'/>"},
        {"<file ", "<launchinfo name='readme'/><launchinfo name='bin/zemc'/>"},
        {"</zemmanifest>", "<signature>a</signature><signature>b</signature>"},
    };
    for (const auto& c : cases) {
        std::string text = original;
        text.insert(text.find(c.before), c.inserted);
        writeTextFile(xmlPath, text);
        params.launch.expectedManifestMd5 = md5Hex(text);
        EXPECT_EQ(loadAndVerify(), 0) << text;
        EXPECT_NE(logText().find("Refused - more than one"), std::string::npos);
    }
    // Past the masking bounds the path is hidden and the refusal still says what is repeated.
    const SecretsPastBounds pastBounds;
    EXPECT_EQ(loadAndVerify(), 0);
    EXPECT_NE(logText().find("Xml ********.  Refused - more than one signature element\r\n"), std::string::npos)
        << logText();
}

TEST_F(ManifestChecksTest, SignedFormatWithoutSignatureElement)
{
    writeTextFile(xmlPath, "<zemmanifest version='2'><platformpackagemap><plat platstring='linux-x64' package='p'/>"
                           "</platformpackagemap><packagelist><package name='p' zippackage='p.zip' filehash='" +
                               md5Hex("zip bytes") + "'><file file='readme'/></package></packagelist></zemmanifest>");
    EXPECT_EQ(loadAndVerify(), 0);
    EXPECT_EQ(verifyZipAtItsPath(), 1);
    EXPECT_EQ(manifest.verifyFiles(), 0);
}

TEST_F(ManifestChecksTest, APackageWithoutFilesIsNotValid)
{
    writeTextFile(xmlPath, "<zemmanifest><platformpackagemap><plat platstring='linux-x64' package='p'/>"
                           "</platformpackagemap><packagelist><package name='p' zippackage='p.zip'/>"
                           "</packagelist></zemmanifest>");
    ASSERT_EQ(manifest.load(params, xmlPath), 0);
    EXPECT_EQ(manifest.verifyFiles(), 0);
    EXPECT_EQ(verifyZipAtItsPath(), 0);
    EXPECT_NE(logText().find("Runtime package : " + zipPath + " :: (xml) <BLANK> vs " + md5Hex("zip bytes")),
              std::string::npos);
}

TEST_F(ManifestChecksTest, SecureChecksNameWhatIsMissingOrInvalid)
{
    const std::string root = params.storage.binaryStorageFolder;
    const std::string deploy =
        "then deploy the package with: zemlauncher -action secureextract -runtime rt -INSTALLDIR " + root + "\n";
    params.launch.runtimeName = "rt";
    Message message;
    EXPECT_EQ(checkRuntimeXml(params, manifest, xmlPath, message), 2);
    EXPECT_EQ(messageText(message), "Secure Launch failure.  Missing runtime XML " + xmlPath +
                                        ".\nPlace the runtime's manifest rt.xml and the ZIP package that it names in " +
                                        root + ", " + deploy);

    writeTextFile(xmlPath, "<zemmanifest/>");
    EXPECT_EQ(checkRuntimeXml(params, manifest, xmlPath, message), 13);
    EXPECT_EQ(messageText(message), "Secure Launch failure.  Runtime XML " + xmlPath + " could not be initialized.\n");

    writeOldManifest();
    params.launch.expectedManifestMd5 = md5Hex("other");
    EXPECT_EQ(checkRuntimeXml(params, manifest, xmlPath, message), 13);
    EXPECT_EQ(messageText(message), "Secure Launch failure.  Runtime XML " + xmlPath + " could not be validated.\n");

    writeOldManifest();
    message = "untouched";
    EXPECT_EQ(checkRuntimeXml(params, manifest, xmlPath, message), 0);
    EXPECT_EQ(checkRuntimeZip(params, manifest, message), 0);
    EXPECT_EQ(messageText(message), "untouched");

    writeTextFile(packageDir + "bin/zemc", "modified");
    EXPECT_EQ(checkRuntimeZip(params, manifest, message), 13);
    EXPECT_EQ(messageText(message), "Secure Launch failure.  Runtime files could not be validated.\n");

    writeTextFile(zipPath, "other bytes");
    EXPECT_EQ(checkRuntimeZip(params, manifest, message), 13);
    EXPECT_EQ(messageText(message), "Secure Launch failure.  Runtime ZIP could not be validated (" + zipPath + ")\n");

    std::filesystem::remove(zipPath);
    EXPECT_EQ(checkRuntimeZip(params, manifest, message), 2);
    EXPECT_EQ(messageText(message), "Secure Launch failure.  Missing runtime ZIP " + zipPath +
                                        ".\nPlace the ZIP package p.zip that the manifest rt.xml names in " + root +
                                        ", " + deploy);
}

TEST_F(ManifestChecksTest, SecureChecksRefuseTheXmlOrZipOfAnotherUser)
{
    ASSERT_EQ(geteuid(), 0u) << "giving a file to another user needs root";
    constexpr uid_t kOtherUser = 65534;
    writeOldManifest();
    const std::string owner = messageText(ownerText(kOtherUser));
    Message message;
    ASSERT_EQ(chown(zipPath.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(checkRuntimeXml(params, manifest, xmlPath, message), 0);
    EXPECT_EQ(checkRuntimeZip(params, manifest, message), 13);
    EXPECT_EQ(messageText(message), "Secure Launch failure.  Runtime ZIP " + zipPath + " belongs to " + owner + ".\n");

    ASSERT_EQ(chown(xmlPath.c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(checkRuntimeXml(params, manifest, xmlPath, message), 13);
    EXPECT_EQ(messageText(message), "Secure Launch failure.  Runtime XML " + xmlPath + " belongs to " + owner + ".\n");
}
