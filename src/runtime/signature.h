// RSA signatures with SHA-256 against the built-in public key.
#pragma once

#include <string>

#include "runtime/digests.h"

enum class SignatureCheck { kValid, kMismatch, kError };

// The manifest as the site signed it: its first "<signature>…</signature>" written as
// "<signature/>", every other byte unchanged; empty when either tag is missing.
std::string signedManifestText(const std::string& manifestText);

// The signature bytes of a base64 text that may be broken over several lines.
std::string decodeSignature(const std::string& base64Text);

// Checks `signature` over `digest` with the built-in key (PKCS#1 v1.5). On kMismatch,
// `errorText` holds OpenSSL's reasons for the caller's failure line.
SignatureCheck checkDigestSignature(const std::string& signature, const Sha256Digest& digest, std::string& errorText);

// Drains OpenSSL's error queue into one text.
std::string openSslErrorText();
