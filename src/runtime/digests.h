// File and text digests for the manifest and package checks.
#pragma once

#include <array>
#include <string>

using Sha256Digest = std::array<unsigned char, 32>;

// The file's MD5 as 32 lower-case hexadecimal characters; empty when it cannot be opened.
std::string md5FileHex(const std::string& path);

// The file's SHA-256; all zero bytes (which no signature matches) when it cannot be opened.
Sha256Digest sha256File(const std::string& path);

Sha256Digest sha256Text(const std::string& text);
