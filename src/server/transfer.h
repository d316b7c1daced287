// The transfer area of the run's HTTP client handle.
#pragma once

#include <cstddef>
#include <string>

struct ReplyBuffer {
    std::string data;
};

struct RequestBody {
    std::string data;
    size_t offset = 0;
};
