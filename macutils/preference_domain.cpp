#include "macutils/preference_domain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/atomic_file.h"

namespace vexaport {

namespace fs = std::filesystem;

namespace {

constexpr char kDefaultPreferencesDirectory[] = "/etc/vexaport/preferences";
constexpr char kDomainFileSuffix[] = ".plist";

// What one read of a domain file found.
struct DomainFile {
  PreferenceDomain::FileState state = PreferenceDomain::FileState::Missing;
  PlistFormat format = PlistFormat::Xml;
  PlistPtr values;  // a dictionary when state is Loaded
  int error = 0;    // errno of a failed read
  bool exists = false;
  mode_t mode = kNewPreferenceFileMode;
  uid_t owner = 0;
  gid_t group = 0;
};

// Reads the whole of an open file into `bytes`; false with errno on failure.
bool ReadAll(int fd, std::string& bytes) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxPreferenceFileBytes) {
      errno = EFBIG;
      return false;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// Reads and parses a domain file. A file that is not there is Missing; one
// that cannot be read, is too large, does not parse or whose top level is
// not a dictionary is Unreadable.
DomainFile ReadDomainFile(const fs::path& file) {
  DomainFile result;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = errno;
    result.state = errno == ENOENT ? PreferenceDomain::FileState::Missing : PreferenceDomain::FileState::Unreadable;
    result.exists = errno != ENOENT;
    return result;
  }
  result.exists = true;
  result.state = PreferenceDomain::FileState::Unreadable;
  struct stat info {};
  std::string bytes;
  bool ok = ::fstat(fd, &info) == 0;
  if (ok && !S_ISREG(info.st_mode)) {
    errno = EINVAL;
    ok = false;
  } else if (ok && static_cast<std::uintmax_t>(info.st_size) > kMaxPreferenceFileBytes) {
    errno = EFBIG;
    ok = false;
  }
  ok = ok && ReadAll(fd, bytes);
  const int readError = errno;
  ::close(fd);
  if (!ok) {
    result.error = readError;
    return result;
  }
  result.mode = info.st_mode & 07777;
  result.owner = info.st_uid;
  result.group = info.st_gid;

  const auto length = static_cast<uint32_t>(bytes.size());
  plist_t parsed = nullptr;
  if (length > 0) ::plist_from_memory(bytes.data(), length, &parsed);
  PlistPtr root(parsed);
  if (!PlistIs(root.get(), PLIST_DICT)) {
    result.error = EILSEQ;
    return result;
  }
  result.state = PreferenceDomain::FileState::Loaded;
  result.format = ::plist_is_binary(bytes.data(), length) != 0 ? PlistFormat::Binary : PlistFormat::Xml;
  result.values = std::move(root);
  return result;
}

// The property list `root` in `format`, as the bytes of a file.
std::string Serialize(plist_t root, PlistFormat format) {
  // The library grows the buffer it is given, so it must start out null.
  char* data = nullptr;
  uint32_t length = 0;
  if (format == PlistFormat::Binary) {
    ::plist_to_bin(root, &data, &length);
  } else {
    ::plist_to_xml(root, &data, &length);
  }
  std::string bytes = data != nullptr ? std::string(data, length) : std::string();
  std::free(data);
  return bytes;
}

// Sets or removes `key` in the dictionary `dict`; takes a copy of `value`.
void ApplyChange(plist_t dict, const std::string& key, plist_t value) {
  if (value == nullptr) {
    if (::plist_dict_get_item(dict, key.c_str()) != nullptr) ::plist_dict_remove_item(dict, key.c_str());
  } else {
    ::plist_dict_set_item(dict, key.c_str(), ::plist_copy(value));
  }
}

bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

fs::path DefaultPreferencesDirectory() {
  if (const char* dir = std::getenv("VEXAPORT_PREFERENCES_DIR"); dir != nullptr && *dir != '\0') return dir;
  return kDefaultPreferencesDirectory;
}

PreferenceDomain::PreferenceDomain(fs::path file) : file_(std::move(file)), values_(::plist_new_dict()) {}

std::optional<PreferenceDomain> PreferenceDomain::Open(std::string_view name, const fs::path& dir) {
  if (!IsPlainFileName(name)) return std::nullopt;
  PreferenceDomain domain(dir / (std::string(name) + kDomainFileSuffix));
  const int saved = errno;
  domain.Synchronize();  // nothing is pending: this only reads the file
  errno = saved;
  return domain;
}

PlistPtr PreferenceDomain::CopyValue(std::string_view key) const {
  const plist_t value = ::plist_dict_get_item(values_.get(), std::string(key).c_str());
  return PlistPtr(value != nullptr ? ::plist_copy(value) : nullptr);
}

void PreferenceDomain::SetValue(std::string_view key, plist_t value) {
  std::string name(key);
  ApplyChange(values_.get(), name, value);
  pending_.emplace_back(std::move(name), PlistPtr(value != nullptr ? ::plist_copy(value) : nullptr));
}

bool PreferenceDomain::Synchronize() {
  DomainFile current = ReadDomainFile(file_);
  if (current.state == FileState::Unreadable) {
    // Writing now would throw away whatever the file holds; the values read
    // before stay as they were.
    state_ = current.state;
    errno = current.error;
    return false;
  }
  PlistPtr fresh = current.state == FileState::Loaded ? std::move(current.values) : PlistPtr(::plist_new_dict());
  if (current.state == FileState::Loaded) format_ = current.format;

  if (!pending_.empty()) {
    for (const auto& [key, value] : pending_) ApplyChange(fresh.get(), key, value.get());
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    const std::optional<FileOwner> owner =
        current.exists ? std::optional<FileOwner>(FileOwner{current.owner, current.group}) : std::nullopt;
    if (!ReplaceFileAtomically(file_, Serialize(fresh.get(), format_), current.mode, owner)) return false;
    pending_.clear();
    current.state = FileState::Loaded;
  }
  state_ = current.state;
  values_ = std::move(fresh);
  return true;
}

}  // namespace vexaport
