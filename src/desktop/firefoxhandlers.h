// The "zem12" scheme in one Firefox profile's handler files.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
class XMLNode;
}  // namespace tinyxml2

// The scheme's entry of a mimeTypes.rdf file.
extern const char* const kSchemeRdfTemplate;

// What both edits answer for a file that is a folder, a FIFO, a device or anything else but a
// regular file: it is neither read nor replaced. No tinyxml2 error has this value.
constexpr int kNotRegularFile = -1000;

// 1 when handlers.json holds the scheme (now), 0 when the file cannot be read, is no JSON
// object, has no "schemes" object or cannot be written; kNotRegularFile.
int registerSchemeInHandlersJson(const std::string& path);

// Merges the template into mimeTypes.rdf. 0 when it was saved, and also when the file is
// missing, malformed or has another root (it is left alone); a negative tinyxml2 error when saving
// failed; kNotRegularFile.
int registerSchemeInMimeTypesRdf(const char* templateText, const std::string& path);

using MissingNodes = std::vector<std::pair<tinyxml2::XMLNode*, const tinyxml2::XMLElement*>>;

// Adds to `missing` every template element without an equal one in the target, with the target
// parent it belongs under (none: the document's top level). Always 1.
int collectMissingNodes(const tinyxml2::XMLElement* templateElement, tinyxml2::XMLNode* targetParent,
                        tinyxml2::XMLDocument& target, MissingNodes& missing);

// A deep copy of `node` as the last child of `parent` (of the document when there is none).
void copyXmlNode(const tinyxml2::XMLNode* node, tinyxml2::XMLNode* parent, tinyxml2::XMLDocument& target);
