// Preference domains in place of the system's preference store. A domain is
// one property-list file, <dir>/<domain>.plist, whose top level is a
// dictionary of keys; <dir> is $VEXAPORT_PREFERENCES_DIR, else
// /etc/vexaport/preferences. Files are read in either property-list format,
// XML or binary, and written back in the format they already have.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "macutils/plist_node.h"

namespace vexaport {

// A domain file larger than this is not a preference file we read (and the
// plist library takes lengths as 32-bit values).
inline constexpr std::uintmax_t kMaxPreferenceFileBytes = 64u * 1024u * 1024u;
// Permissions of a domain file that did not exist before.
inline constexpr unsigned kNewPreferenceFileMode = 0644;

enum class PlistFormat : uint8_t { Xml, Binary };

// The preferences directory, from the environment.
std::filesystem::path DefaultPreferencesDirectory();

class PreferenceDomain {
 public:
  // What the domain file held when it was last read.
  enum class FileState : uint8_t {
    Missing,     // no file: the domain has no keys yet
    Loaded,      // a property list whose top level is a dictionary
    Unreadable,  // a file that could not be read or is no such property list
  };

  // Opens the domain `name` and reads its file. Fails (nullopt) only when
  // the name is not a plain file name: empty, "." or "..", or holding a '/'
  // or a NUL, so that a domain never reaches outside `dir`. A missing or
  // unreadable file opens as a domain without keys (see State()).
  static std::optional<PreferenceDomain> Open(std::string_view name,
                                              const std::filesystem::path& dir = DefaultPreferencesDirectory());

  // A copy of the value of `key`, of whatever plist type it has, or null
  // when the domain has no such key. Changes not yet synchronised are seen.
  PlistPtr CopyValue(std::string_view key) const;

  // Sets `key` to a copy of `value`, or removes the key when `value` is
  // null. The change is seen at once by CopyValue and reaches the file at
  // the next Synchronize().
  void SetValue(std::string_view key, plist_t value);

  // Writes the changes made since the last synchronisation and reads the
  // domain afresh. The file is read again and the changes are applied to
  // what it holds now, so keys written by someone else in between survive;
  // the result replaces the file atomically (temporary file, fsync, rename,
  // fsync of the folder) in the format the file has (XML for a new file),
  // keeping the file's permissions and owner. With nothing to write the
  // domain is only re-read. Returns false, with errno set, when the file is
  // there but cannot be read or is not a dictionary property list (EILSEQ);
  // it is then left alone rather than overwritten, and the values read
  // before are kept. Returns false as well when the file cannot be written.
  // After a failure the changes stay pending for another attempt.
  bool Synchronize();

  FileState State() const { return state_; }
  PlistFormat Format() const { return format_; }
  bool HasPendingChanges() const { return !pending_.empty(); }
  const std::filesystem::path& FilePath() const { return file_; }

 private:
  explicit PreferenceDomain(std::filesystem::path file);

  std::filesystem::path file_;
  FileState state_ = FileState::Missing;
  PlistFormat format_ = PlistFormat::Xml;
  // The dictionary as last read, with the pending changes applied.
  PlistPtr values_;
  // Changes not yet written, in the order they were made; a null value
  // removes its key.
  std::vector<std::pair<std::string, PlistPtr>> pending_;
};

}  // namespace vexaport
