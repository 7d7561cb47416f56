// Replacing a file so that a crash, a full disk or a concurrent reader never
// sees it half-written.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace vexaport {

// Writes all of `bytes` to `fd`, going on after interruptions. False (errno
// says why) when a write failed.
bool WriteAll(int fd, std::string_view bytes);

struct FileOwner {
  uid_t user;
  gid_t group;
};

// Replaces `file` with `bytes`: a temporary file beside it with permissions
// `mode` (and `owner`, where this process may give a file away), fsync,
// rename over the old file, then an fsync of the folder so the rename
// itself is kept. On failure the old file is untouched, the temporary file
// is gone and errno says why.
bool ReplaceFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0644,
                           std::optional<FileOwner> owner = std::nullopt);

}  // namespace vexaport
