// SHA-1 digests as lower-case hexadecimal text.
#pragma once

#include <string>

// The SHA-1 of the text's bytes as 40 lower-case hexadecimal characters.
std::string sha1Hex(const std::string& text);
