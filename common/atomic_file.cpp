/*
 * Writes a whole buffer past partial writes and interruptions, and builds atomic replacement on
 * top of it: the bytes go to a unique temporary file beside the target and are synced, the
 * temporary is renamed over the target, and then the folder is synced.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vexaport {

bool WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReplaceFileAtomically(const std::filesystem::path& file, std::string_view bytes, mode_t mode,
                           std::optional<FileOwner> owner) {
  std::string temp = file.string() + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  if (owner && (owner->user != ::geteuid() || owner->group != ::getegid())) {
    // Only root may give the file away; anyone else keeps it as their own.
    (void)::fchown(fd, owner->user, owner->group);
  }
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  // errno is saved before close, which may overwrite it, so a failed chmod, write or fsync is what
  // the caller sees rather than close's result.
  const int saved = errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(temp.c_str(), file.c_str()) == 0) {
    const int dirFd = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
    return true;
  }
  // A failed close or rename reports its own errno; a failure before them reports the one saved
  // above.
  const int failure = ok ? errno : saved;
  ::unlink(temp.c_str());
  errno = failure;
  return false;
}

}  // namespace vexaport
