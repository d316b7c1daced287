// RSA signatures with SHA-256 against the built-in public key.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/digests.h"

enum class SignatureCheck { kValid, kMismatch, kError };

// One start or end tag of an XML text, as the parser reads it.
struct MarkupTag {
    size_t start = 0;
    size_t end = 0;  // just past its ">"
    std::string name;
    bool closing = false;
};

// The element tags of a text in order; comments, CDATA sections, processing instructions and
// declarations are stepped over, as are quoted attribute values. Reading stops at markup that
// does not end.
std::vector<MarkupTag> readMarkupTags(const std::string& text);

// The manifest as the site signed it: its one signature element, written exactly
// "<signature>…</signature>", replaced by "<signature/>", every other byte unchanged. Empty when
// the text has no such element, more than one, or one written in another way.
std::string signedManifestText(const std::string& manifestText);

// The signature bytes of a base64 text that may be broken over several lines.
std::string decodeSignature(const std::string& base64Text);

// Checks `signature` over `digest` with the built-in key (PKCS#1 v1.5). On kMismatch,
// `errorText` holds OpenSSL's reasons for the caller's failure line.
SignatureCheck checkDigestSignature(const std::string& signature, const Sha256Digest& digest, std::string& errorText);

// Drains OpenSSL's error queue into one text.
std::string openSslErrorText();
