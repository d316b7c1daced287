/*
 * Registers the zem12 URL scheme with a Firefox profile in either of its two stores. For
 * handlers.json, it parses the file with cJSON and adds an entry only when the last "schemes"
 * object lacks zem12, then rewrites the whole file. For mimeTypes.rdf, it parses a template and
 * the file with tinyxml2, and collectMissingNodes gathers the template elements the file lacks.
 * copyXmlNode then appends each of them and the file is rewritten. Both functions leave a
 * non-regular file alone.
 */
#include "desktop/firefoxhandlers.h"

#include <cJSON.h>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <tinyxml2.h>

#include "core/files.h"
#include "core/log.h"
#include "desktop/privatefile.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

// Lists zem12 among the schemes, with a handler that uses the system default and does not ask.
const char* const kSchemeRdfTemplate =
    "<?xml version=\"1.0\"?>\n"
    "<RDF:RDF xmlns:NC=\"http://home.netscape.com/NC-rdf#\"\n"
    "         xmlns:RDF=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <RDF:Seq RDF:about=\"urn:schemes:root\">\n"
    "    <RDF:li RDF:resource=\"urn:scheme:zem12\"/>\n"
    "  </RDF:Seq>\n"
    "  <RDF:Description RDF:about=\"urn:scheme:handler:zem12\"\n"
    "                   NC:useSystemDefault=\"true\"\n"
    "                   NC:alwaysAsk=\"false\"/>\n"
    "  <RDF:Description RDF:about=\"urn:scheme:zem12\"\n"
    "                   NC:value=\"zem12\">\n"
    "    <NC:handlerProp RDF:resource=\"urn:scheme:handler:zem12\"/>\n"
    "  </RDF:Description>\n"
    "</RDF:RDF>\n";

namespace {

// A regular file keeps its read and write bits; a new file, or one that replaces a link or
// anything else, is private. Never a link target's mode, never a set-id or execute bit.
mode_t modeOf(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        return info.st_mode & 0666;
    return 0600;
}

// With the same key twice Firefox takes the last member, so the edit must too.
cJSON* lastMember(cJSON* object, const char* name)
{
    cJSON* last = nullptr;
    cJSON* member = nullptr;
    cJSON_ArrayForEach(member, object)
    {
        if (member->string != nullptr && strcmp(member->string, name) == 0)
            last = member;
    }
    return last;
}

int addSchemeTo(cJSON* root, cJSON* schemes, const std::string& path)
{
    logPrintf("\"zem12:\" scheme not found in Mozilla/Firefox handlers.json.\nRegistering...\n");
    cJSON* handler = cJSON_CreateObject();
    // The entry is appended as the last member of schemes. The whole document is then printed
    // without formatting and replaces the file.
    cJSON_AddNumberToObject(handler, "action", 4);
    cJSON_AddItemToObject(schemes, "zem12", handler);
    char* printed = cJSON_PrintUnformatted(root);
    if (printed == nullptr)
        return 0;
    const int error = replaceFile(path, printed, modeOf(path));
    cJSON_free(printed);
    if (error != 0) {
        logPrintf("Unable to write Mozilla/Firefox handlers.json %s (%d).\n", path.c_str(), error);
        return 0;
    }
    return 1;
}

// tinyxml2 also loads text and further elements beside the root, which no XML reader accepts:
// such a file is not Firefox's and is left alone.
bool hasOneRootAndNoText(const XMLDocument& document)
{
    int elements = 0;
    // Declarations, comments and other nodes that are not text are allowed at the top level; an
    // empty document, with no element, also passes.
    for (const XMLNode* node = document.FirstChild(); node != nullptr; node = node->NextSibling()) {
        if (node->ToText() != nullptr)
            return false;
        if (node->ToElement() != nullptr)
            ++elements;
    }
    return elements <= 1;
}

// The top-level candidates of the document: its nodes from the first element on.
XMLNode* firstCandidate(XMLDocument& target, XMLNode* parent)
{
    // At the top level the declaration and anything before the first element are skipped; below
    // it, every child is tried.
    return parent != nullptr ? parent->FirstChild() : target.FirstChildElement();
}

}  // namespace

int registerSchemeInHandlersJson(const std::string& path)
{
    std::string text;
    // Only EINVAL, a path that is not a regular file, is told apart here; any other outcome goes
    // on to the parse.
    if (readRegularFile(path, text) == EINVAL) {
        logPrintf("Mozilla/Firefox handlers.json %s is not a regular file; left alone.\n", path.c_str());
        return kNotRegularFile;
    }
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    if (root == nullptr || !cJSON_IsObject(root)) {
        logPrintf("Mozilla/Firefox handlers.json %s is missing or not a JSON object.\n", path.c_str());
        cJSON_Delete(root);
        return 0;
    }
    cJSON* schemes = lastMember(root, "schemes");
    int result = 1;
    // The result stays 1 when zem12 is already there, so a second run changes nothing. It is 0
    // when schemes is absent or not an object; this code never creates it.
    if (!cJSON_IsObject(schemes)) {
        logPrintf("\"schemes\" node NOT found in Mozilla/Firefox handlers.json\n");
        result = 0;
    } else if (lastMember(schemes, "zem12") != nullptr) {
        logPrintf("Found \"zem12:\" scheme in Mozilla/Firefox handlers.json\n");
    } else {
        result = addSchemeTo(root, schemes, path);
    }
    cJSON_Delete(root);
    return result;
}

// Walks the template depth first. Each template element is looked for among the children of the
// matched target parent. When it is absent, it is recorded with that parent so that its whole
// subtree is copied later; when present, the walk goes on into its children against the match. For
// example, a file holding the root and the Seq but neither Description records (root, Description)
// twice and checks the li under the existing Seq. Always returns 1.
int collectMissingNodes(const XMLElement* templateElement, XMLNode* targetParent, XMLDocument& target,
                        MissingNodes& missing)
{
    XMLNode* match = nullptr;
    for (XMLNode* node = firstCandidate(target, targetParent); node != nullptr; node = node->NextSibling()) {
        const XMLElement* element = node->ToElement();
        // The one root counts as the template's root whatever namespaces it declares: a document
        // has one root.
        const bool equal = element != nullptr && (targetParent == nullptr
                                                      ? strcmp(element->Name(), templateElement->Name()) == 0
                                                      : templateElement->ShallowEqual(element));
        // Below the root, an element matches only with the same name and attributes, so one
        // differing in any attribute counts as missing.
        if (equal) {
            match = node;
            break;
        }
    }
    if (match == nullptr) {
        missing.emplace_back(targetParent, templateElement);
        return 1;
    }
    for (const XMLElement* child = templateElement->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
        collectMissingNodes(child, match, target, missing);
    return 1;
}

void copyXmlNode(const XMLNode* node, XMLNode* parent, XMLDocument& target)
{
    // The clone belongs to target and goes after the parent's existing children. Its children,
    // text included, follow beneath it in order.
    XMLNode* clone = node->ShallowClone(&target);
    if (parent != nullptr)
        parent->InsertEndChild(clone);
    else
        target.InsertEndChild(clone);
    for (const XMLNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling())
        copyXmlNode(child, clone, target);
}

int registerSchemeInMimeTypesRdf(const char* templateText, const std::string& path)
{
    XMLDocument scheme;
    XMLDocument target;
    if (scheme.Parse(templateText) != tinyxml2::XML_SUCCESS)
        return 0;
    std::string text;
    const int readError = readRegularFile(path, text);
    if (readError == EINVAL) {
        logPrintf("Mozilla/Firefox mimeTypes.rdf %s is not a regular file; left alone.\n", path.c_str());
        return kNotRegularFile;
    }
    const tinyxml2::XMLError loaded = target.Parse(text.data(), text.size());
    // A read error other than EINVAL, or XML that does not parse, leaves the file untouched. An
    // existing empty file is accepted and filled from the template.
    if (readError != 0 || (loaded != tinyxml2::XML_SUCCESS && loaded != tinyxml2::XML_ERROR_EMPTY_DOCUMENT))
        return 0;
    const XMLElement* templateRoot = scheme.FirstChildElement();
    const XMLElement* targetRoot = target.FirstChildElement();
    if (!hasOneRootAndNoText(target)) {
        logPrintf("Mozilla/Firefox mimeTypes.rdf %s is not well-formed; left unchanged.\n", path.c_str());
        return 0;
    }
    if (targetRoot != nullptr && strcmp(targetRoot->Name(), templateRoot->Name()) != 0) {
        logPrintf("Mozilla/Firefox mimeTypes.rdf %s has another root element; left unchanged.\n", path.c_str());
        return 0;
    }
    // An empty file first gets an XML declaration, so the copied root follows it.
    if (target.FirstChild() == nullptr)
        target.InsertEndChild(target.NewDeclaration("xml version=\"1.0\""));
    MissingNodes missing;
    // Everything missing is collected before anything is copied, so copies never become matches
    // for later template elements.
    collectMissingNodes(templateRoot, nullptr, target, missing);
    for (const auto& [parent, node] : missing)
        copyXmlNode(node, parent, target);
    tinyxml2::XMLPrinter printer;
    target.Print(&printer);
    // The text is written back with modeOf's mode; a write failure returns the negated tinyxml2
    // file-open error.
    if (replaceFile(path, printer.CStr(), modeOf(path)) != 0)
        return -tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
    return 0;
}
