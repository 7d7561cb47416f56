// Helpers for tests over property-list files: node builders, files written
// in either format, and a temporary folder per test.
#pragma once

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

#include "macutils/plist_node.h"
#include "macutils/preference_domain.h"

namespace vexaport::test {

// Builders: each returns a new node that the container it is put into
// takes over.
inline plist_t Int(int64_t value) { return ::plist_new_uint(static_cast<uint64_t>(value)); }
inline plist_t Real(double value) { return ::plist_new_real(value); }
inline plist_t Str(const char* value) { return ::plist_new_string(value); }
inline plist_t Bool(bool value) { return ::plist_new_bool(value ? 1 : 0); }
inline plist_t Arr(std::initializer_list<plist_t> items) {
  plist_t array = ::plist_new_array();
  for (plist_t item : items) ::plist_array_append_item(array, item);
  return array;
}
inline plist_t Dict(std::initializer_list<std::pair<const char*, plist_t>> items) {
  plist_t dict = ::plist_new_dict();
  for (const auto& [key, value] : items) ::plist_dict_set_item(dict, key, value);
  return dict;
}

inline std::string XmlOf(plist_t node) {
  char* data = nullptr;
  uint32_t length = 0;
  ::plist_to_xml(node, &data, &length);
  std::string text(data, length);
  std::free(data);
  return text;
}

// The node as XML text, for comparing whole trees. The text is read back
// and written again, because the library writes a dictionary emptied by
// removals differently from one that was always empty.
inline std::string ToXml(plist_t node) {
  if (node == nullptr) return "(null)";
  const std::string once = XmlOf(node);
  plist_t parsed = nullptr;
  ::plist_from_xml(once.data(), static_cast<uint32_t>(once.size()), &parsed);
  const std::string twice = parsed != nullptr ? XmlOf(parsed) : once;
  if (parsed != nullptr) ::plist_free(parsed);
  return twice;
}

inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Writes `root` (taken over) as a property-list file in `format`.
inline void WritePlist(const std::filesystem::path& file, plist_t root, PlistFormat format) {
  PlistPtr owned(root);
  char* data = nullptr;
  uint32_t length = 0;
  if (format == PlistFormat::Binary) {
    ::plist_to_bin(root, &data, &length);
  } else {
    ::plist_to_xml(root, &data, &length);
  }
  WriteBytes(file, std::string(data, length));
  std::free(data);
}

// Parses a property-list file of either format; null when it does not.
inline PlistPtr ReadPlist(const std::filesystem::path& file) {
  const std::string bytes = ReadBytes(file);
  plist_t root = nullptr;
  if (!bytes.empty()) ::plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  return PlistPtr(root);
}

inline bool IsBinaryPlistFile(const std::filesystem::path& file) {
  const std::string bytes = ReadBytes(file);
  return ::plist_is_binary(bytes.data(), static_cast<uint32_t>(bytes.size())) != 0;
}

inline ino_t InodeOf(const std::filesystem::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Names the rows of a test run once per file format.
inline std::string FormatName(const ::testing::TestParamInfo<PlistFormat>& row) {
  return row.param == PlistFormat::Xml ? "Xml" : "Binary";
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexaport-macutils-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The files in `dir`, by name.
inline std::size_t CountFiles(const std::filesystem::path& dir) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++count;
  return count;
}

}  // namespace vexaport::test
