/*
 * Keeps each settings key as a JSON object file under a settings directory, with its subkeys in a
 * folder of the same name beside it, and matches value names without regard to ASCII case. A
 * SettingsKey loads its file once, answers reads from that in-memory copy, and records every
 * change in a list as well as applying it to the copy. Flush runs when called, on move-assignment
 * and on destruction. It takes an exclusive flock on the key's folder, reloads the file, replays
 * the recorded changes onto it and replaces the file atomically, so programs changing different
 * values of one key each keep theirs.
 */
#include "settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "atomic_file.h"
#include "utf.h"

namespace vexaport {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Only a to z are folded, so bytes of multi-byte UTF-8 sequences must match exactly.
bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Stored names keep their own case, so lookup is a linear scan. When two stored names differ only
// in case, the first in iteration order wins.
json::iterator FindIn(json& object, std::string_view name) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (NamesEqual(it.key(), name)) return it;
  }
  return object.end();
}

// Negative numbers, numbers above 0xFFFFFFFF, floats, booleans, arrays, objects and null all count
// as Other, which neither reader accepts.
ValueType TypeOfJson(const json& v) {
  if (v.is_string()) return ValueType::String;
  if (v.is_number_unsigned() && v.get<uint64_t>() <= 0xFFFFFFFFull) return ValueType::Dword;
  return ValueType::Other;
}

// Applies one change to an object, keeping the stored spelling of a name
// that already exists in another case.
void Apply(json& object, const std::string& name, const std::optional<json>& value) {
  auto it = FindIn(object, name);
  // No value means delete; deleting an absent name does nothing.
  if (!value) {
    if (it != object.end()) object.erase(it);
  } else if (it != object.end()) {
    *it = *value;
  } else {
    object[name] = *value;
  }
}

enum class LoadResult { Loaded, Missing, Invalid };

LoadResult LoadObject(const fs::path& file, json& out) {
  std::ifstream in(file, std::ios::binary);
  // Any open failure counts as Missing; Open then reads errno to tell access denied from not
  // found.
  if (!in) return LoadResult::Missing;
  std::stringstream text;
  text << in.rdbuf();
  // Bad JSON yields a discarded value instead of an exception. A top-level array or scalar is also
  // Invalid, and `out` is left untouched in both cases.
  json parsed = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return LoadResult::Invalid;
  out = std::move(parsed);
  return LoadResult::Loaded;
}

// Holds an exclusive lock on the key's folder while a writer merges and
// replaces the key file, so two processes saving one key lose nothing.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      // flock is retried when a signal interrupts it. The lock lasts until the descriptor is
      // closed in the destructor.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// Backslash and slash both separate parts, and empty parts are dropped, so "A\B//C" gives A, B, C.
std::vector<std::string> SplitKeyPath(std::string_view keyPath) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : keyPath) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

}  // namespace

// VEXAPORT_SETTINGS_DIR comes first, then $XDG_CONFIG_HOME/vexaport, then $HOME/.config/vexaport.
// An empty variable counts as unset, and without HOME the root directory is used.
fs::path DefaultSettingsDirectory() {
  if (const char* dir = std::getenv("VEXAPORT_SETTINGS_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') return fs::path(xdg) / "vexaport";
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr && *home != '\0' ? home : "/") / ".config" / "vexaport";
}

fs::path SubkeyFolderPath(std::string_view keyPath, const fs::path& dir) {
  fs::path p = dir;
  for (const std::string& part : SplitKeyPath(keyPath)) {
    // A key name never climbs out of the settings directory.
    p /= (part == "." || part == "..") ? "_" + part : part;
  }
  return p;
}

// The key file sits beside its subkey folder: key "A\B" gives dir/A/B.json next to the folder
// dir/A/B.
fs::path KeyFilePath(std::string_view keyPath, const fs::path& dir) {
  fs::path folder = SubkeyFolderPath(keyPath, dir);
  return folder.string() + ".json";
}

SettingsKey::SettingsKey(fs::path file, json values) : file_(std::move(file)), values_(std::move(values)) {}

// Writes this key's own pending changes to its own file first. The other's list is then cleared,
// so its destructor writes nothing.
SettingsKey& SettingsKey::operator=(SettingsKey&& other) noexcept {
  if (this != &other) {
    Flush();
    file_ = std::move(other.file_);
    values_ = std::move(other.values_);
    changes_ = std::move(other.changes_);
    other.changes_.clear();
  }
  return *this;
}

SettingsKey::~SettingsKey() { Flush(); }

// Open never creates anything. An unreadable file gives access denied when errno is EACCES and
// file not found otherwise; an unparsable or non-object file gives invalid data.
std::optional<SettingsKey> SettingsKey::Open(std::string_view keyPath, uint32_t* error, const fs::path& dir) {
  fs::path file = KeyFilePath(keyPath, dir);
  json values = json::object();
  switch (LoadObject(file, values)) {
    case LoadResult::Loaded:
      if (error) *error = kErrorSuccess;
      return SettingsKey(std::move(file), std::move(values));
    case LoadResult::Missing:
      if (error) *error = (errno == EACCES) ? kErrorAccessDenied : kErrorFileNotFound;
      return std::nullopt;
    case LoadResult::Invalid:
      break;
  }
  if (error) *error = kErrorInvalidData;
  return std::nullopt;
}

// When no file exists, writes "{}" under the folder lock, checking again inside the lock so that
// two creators do not both write. An existing invalid file stays on disk and the key starts empty,
// so the first Flush overwrites it with the changes alone. A folder this process cannot write
// gives access denied even when the file exists.
std::optional<SettingsKey> SettingsKey::Create(std::string_view keyPath, uint32_t* error, const fs::path& dir) {
  fs::path file = KeyFilePath(keyPath, dir);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  json values = json::object();
  if (LoadObject(file, values) != LoadResult::Loaded) {
    values = json::object();
    if (!fs::exists(file, ec)) {
      FolderLock lock(file.parent_path());
      if (!fs::exists(file, ec) && !ReplaceFileAtomically(file, "{}\n")) {
        if (error) *error = (errno == EACCES || errno == EPERM || errno == EROFS) ? kErrorAccessDenied : kErrorFileNotFound;
        return std::nullopt;
      }
    }
  }
  if (::access(file.parent_path().c_str(), W_OK) != 0) {
    if (error) *error = kErrorAccessDenied;
    return std::nullopt;
  }
  if (error) *error = kErrorSuccess;
  return SettingsKey(std::move(file), std::move(values));
}

const json* SettingsKey::Find(std::string_view name) const {
  for (auto it = values_.begin(); it != values_.end(); ++it) {
    if (NamesEqual(it.key(), name)) return &*it;
  }
  return nullptr;
}

std::optional<ValueType> SettingsKey::TypeOf(std::string_view name) const {
  const json* v = Find(name);
  if (v == nullptr) return std::nullopt;
  return TypeOfJson(*v);
}

// maxUnits counts UTF-16 code units, not bytes: "é" is 2 bytes but 1 unit. SIZE_MAX skips the
// conversion, and a longer value gives kErrorMoreData with no string.
std::optional<std::string> SettingsKey::ReadString(std::string_view name, uint32_t* error, std::size_t maxUnits) const {
  const json* v = Find(name);
  uint32_t code = kErrorSuccess;
  std::optional<std::string> result;
  if (v == nullptr) {
    code = kErrorFileNotFound;
  } else if (TypeOfJson(*v) != ValueType::String) {
    code = kErrorInvalidData;
  } else {
    std::string text = v->get<std::string>();
    if (maxUnits != SIZE_MAX && Utf8ToUtf16(text).size() > maxUnits) code = kErrorMoreData;
    else result = std::move(text);
  }
  if (error) *error = code;
  return result;
}

std::optional<uint32_t> SettingsKey::ReadDword(std::string_view name, uint32_t* error) const {
  const json* v = Find(name);
  if (v == nullptr || TypeOfJson(*v) != ValueType::Dword) {
    if (error) *error = v == nullptr ? kErrorFileNotFound : kErrorInvalidData;
    return std::nullopt;
  }
  if (error) *error = kErrorSuccess;
  return static_cast<uint32_t>(v->get<uint64_t>());
}

// nlohmann::json keeps objects in a std::map, so names come back as stored, sorted in byte order.
std::vector<std::string> SettingsKey::ValueNames() const {
  std::vector<std::string> names;
  for (auto it = values_.begin(); it != values_.end(); ++it) names.push_back(it.key());
  return names;
}

// The in-memory copy changes at once, but the file changes only on Flush. Each call is recorded,
// even a repeat, and replay leaves the last value.
void SettingsKey::SetString(std::string_view name, std::string_view utf8) {
  json v = std::string(utf8);
  Apply(values_, std::string(name), v);
  changes_.emplace_back(std::string(name), std::move(v));
}

void SettingsKey::SetDword(std::string_view name, uint32_t value) {
  json v = static_cast<uint64_t>(value);
  Apply(values_, std::string(name), v);
  changes_.emplace_back(std::string(name), std::move(v));
}

// Returns whether the in-memory copy had the name. The deletion is recorded anyway, so it also
// removes a value another program wrote before the Flush.
bool SettingsKey::DeleteValue(std::string_view name) {
  const bool existed = Find(name) != nullptr;
  Apply(values_, std::string(name), std::nullopt);
  changes_.emplace_back(std::string(name), std::nullopt);
  return existed;
}

// An empty change list or an empty path writes nothing. A failed write returns false and keeps
// changes_, so a later Flush replays them.
bool SettingsKey::Flush() {
  if (changes_.empty() || file_.empty()) return true;
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  FolderLock lock(file_.parent_path());
  // Merge into the file as it is now, so values another program wrote since
  // this key was opened survive.
  json current = json::object();
  if (LoadObject(file_, current) != LoadResult::Loaded) current = json::object();
  for (const auto& [name, value] : changes_) Apply(current, name, value);
  // Text that is not valid UTF-8 (an unpaired surrogate of a label) is
  // stored as U+FFFD rather than failing the whole save.
  if (!ReplaceFileAtomically(file_, current.dump(2, ' ', false, json::error_handler_t::replace) + "\n")) return false;
  // The merged object, including other programs' values, becomes the in-memory copy.
  values_ = std::move(current);
  changes_.clear();
  return true;
}

// Errors are ignored during removal. Success means neither the folder nor the file remains
// afterwards, so a key that never existed counts as deleted.
bool DeleteKeyTree(std::string_view keyPath, const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(SubkeyFolderPath(keyPath, dir), ec);
  fs::remove(KeyFilePath(keyPath, dir), ec);
  return !fs::exists(KeyFilePath(keyPath, dir)) && !fs::exists(SubkeyFolderPath(keyPath, dir));
}

}  // namespace vexaport
