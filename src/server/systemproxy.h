// The desktop's proxy settings, through libproxy loaded at run time.
#pragma once

#include <string>

// libproxy's first answer for `url`, cut to 1023 characters with its last blank written as
// ":"; false when there is no library, no factory or no answer. The library is looked for
// once per process.
bool askDesktopProxy(const std::string& url, std::string& answer);
