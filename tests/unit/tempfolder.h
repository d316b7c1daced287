// A private folder for one test, removed with everything in it when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

// mkdtemp fills in the pattern's XXXXXX and creates the folder with owner-only access; if it
// fails, path stays empty and the destructor removes nothing.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zemunit-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path = pattern;
    }
    ~TempFolder()
    {
        // Removal errors are dropped, since a destructor has no way to report them.
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    // Copying is forbidden, so exactly one object removes the folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string operator/(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

inline void writeTextFile(const std::string& path, const std::string& content)
{
    // Binary mode writes the content byte for byte; the stream closes at the end of the statement.
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string readTextFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    // Gives an empty string when the file cannot be opened.
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}
