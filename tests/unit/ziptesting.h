// Package ZIPs for the runtime tests.
#pragma once

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <string>
#include <utility>
#include <vector>

// A deflated ZIP written by libarchive, as common packaging tools write them.
inline void writeDeflatedZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files)
{
    // Each file becomes a regular entry with mode 0644, and its size is set before the header is
    // written so libarchive knows how much data follows.
    struct archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    archive_write_zip_set_compression_deflate(writer);
    // ASSERT_EQ is usable because the helper returns void, but a failure returns only from this
    // helper, not from the calling test.
    ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
    for (const auto& [name, data] : files) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
        archive_write_header(writer, entry);
        archive_write_data(writer, data.data(), data.size());
        archive_entry_free(entry);
    }
    // Closing finishes the archive, writing its trailing records, and freeing then releases the
    // writer.
    archive_write_close(writer);
    archive_write_free(writer);
}
