// The files of a launcher package extracted into its private folder: only those its launcher XML
// lists stay, and only the launcher is executable.
#pragma once

#include <set>
#include <string>

// Removes from `folder` every file whose path below it is not in `listed` (each removal logged),
// and every folder left empty; a listed file gets mode 0644, `launcher` 0755, every folder kept
// 0755. Returns 0, or the errno of the first failure.
int keepListedFiles(const std::string& folder, const std::set<std::string>& listed, const std::string& launcher);
