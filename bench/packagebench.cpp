// Times the package check (MD5 and SHA-256 over the ZIP, apart and together) and the extraction
// of one package.
// Usage: packagebench <zip> <scratch-folder> <rounds>; prints one "name seconds" line each.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchtiming.h"
#include "core/files.h"
#include "runtime/digests.h"
#include "runtime/zipreader.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: packagebench <zip> <scratch-folder> <rounds>\n");
        return 2;
    }
    const std::string zip = argv[1];
    const std::string folder = std::string(argv[2]) + "/extract";
    const int rounds = std::max(1, atoi(argv[3]));

    printf("md5 %.6f\n", medianSeconds(rounds, [&] { md5FileHex(zip); }));
    printf("sha256 %.6f\n", medianSeconds(rounds, [&] { sha256File(zip); }));
    printf("digests %.6f\n", medianSeconds(rounds, [&] { packageDigests(zip, true); }));
    int result = 0;
    printf("extract %.6f\n", medianSeconds(
                                 rounds,
                                 [&] {
                                     ZipReader reader;
                                     result = openZipReader(reader, zip);
                                     if (result == 0)
                                         result = extractAllEntries(reader, folder);
                                 },
                                 [&] { removeDirectoryRecursive(folder.c_str()); }));
    return result == 0 ? 0 : 1;
}
