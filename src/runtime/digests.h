// File and text digests for the manifest and package checks.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <openssl/types.h>
#include <string>

using Sha256Digest = std::array<unsigned char, 32>;

// The file's MD5 as 32 lower-case hexadecimal characters; empty when it cannot be opened.
std::string md5FileHex(const std::string& path);

// The file's SHA-256; all zero bytes (which no signature matches) when it cannot be opened.
Sha256Digest sha256File(const std::string& path);

Sha256Digest sha256Text(const std::string& text);

// Hands bytes to `consume` block by block; false when they could not all be read.
using BlockSource = std::function<bool(const std::function<bool(const char*, size_t)>& consume)>;

// Digests what `readBlocks` hands over into `out`; false when it fails or the digest cannot be made.
bool digestBlocks(const EVP_MD* algorithm, unsigned char* out, const BlockSource& readBlocks);

// What a package is checked by: its MD5 as md5FileHex gives it and, when asked for, its SHA-256
// as sha256File gives it (else all zero bytes).
struct PackageDigests {
    std::string md5Hex;
    Sha256Digest sha256{};
};

// Both digests of one file at the time of one: the SHA-256 is made on a second thread.
PackageDigests packageDigests(const std::string& path, bool withSha256);

// The same for the file open as `fd`, from its first byte to its end; a file that cannot be read
// whole gets the digests of a file that cannot be opened.
PackageDigests packageDigests(int fd, bool withSha256);
