/*
 * Tests PreferenceDomain, which loads a domain's "<name>.plist" from a folder, keeps changes in
 * memory and writes them at Synchronize by merging them into what the file holds at that moment.
 * The parameterised tests run with XML and binary files to check that values of every type
 * survive, that merging works, and that permissions are kept. The plain tests cover a missing
 * file, files that must never be overwritten, domain-name checks, the default folder taken from
 * the environment, and how PlistWholeNumber reads numbers.
 */
#include "macutils/preference_domain.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include "plist_test_support.h"

namespace vexaport {
namespace {

using namespace vexaport::test;  // the plist builders

// The domain name; File() shows that its file is this name followed by ".plist".
constexpr char kDomain[] = "org.example.domain";

class PreferenceDomainTest : public ::testing::TestWithParam<PlistFormat> {
 protected:
  std::filesystem::path File() const { return dir_.path() / (std::string(kDomain) + ".plist"); }
  // Open returns an empty optional for rejected names; this fixed name is one that is accepted.
  PreferenceDomain OpenDomain() const { return *PreferenceDomain::Open(kDomain, dir_.path()); }

  test::TempDir dir_;
};

// A value of every property-list type, nested ones included.
plist_t EveryType() {
  // The length is given as 3, so the leading zero byte is part of the data.
  plist_t data = ::plist_new_data("\x00\x01\xff", 3);
  plist_t date = ::plist_new_date(123456, 0);
  // "big" is larger than a 32-bit integer can hold, so the file's integer width is tested too.
  return Dict({{"string", Str("caf\xc3\xa9")},
               {"integer", Int(-42)},
               {"big", Int(5000000000)},
               {"real", Real(2.5)},
               {"true", Bool(true)},
               {"data", data},
               {"date", date},
               {"array", Arr({Str("a"), Int(1), Dict({{"x", Bool(false)}})})},
               {"empty", Dict({})}});
}

TEST_P(PreferenceDomainTest, ValuesOfEveryTypeSurviveAWriteInTheFileFormat) {
  test::WritePlist(File(), Dict({{"keep", Str("me")}}), GetParam());
  PlistPtr values(EveryType());
  {
    PreferenceDomain domain = OpenDomain();
    // An existing dictionary file gives the Loaded state, and Format reports the format found in
    // the file.
    EXPECT_EQ(domain.State(), PreferenceDomain::FileState::Loaded);
    EXPECT_EQ(domain.Format(), GetParam());
    domain.SetValue("values", values.get());
    // Seen at once, before the file changes.
    EXPECT_EQ(ToXml(domain.CopyValue("values").get()), ToXml(values.get()));
    ASSERT_TRUE(domain.Synchronize());
    // A successful Synchronize leaves no changes pending.
    EXPECT_FALSE(domain.HasPendingChanges());
  }
  EXPECT_EQ(test::IsBinaryPlistFile(File()), GetParam() == PlistFormat::Binary);
  // A second domain object reads the file anew, showing that the values were actually written.
  PreferenceDomain reread = OpenDomain();
  EXPECT_EQ(ToXml(reread.CopyValue("values").get()), ToXml(values.get()));
  EXPECT_EQ(ToXml(reread.CopyValue("keep").get()), ToXml(PlistPtr(Str("me")).get()));
  EXPECT_EQ(reread.CopyValue("missing"), nullptr);
}

TEST_P(PreferenceDomainTest, ChangesMergeIntoWhatTheFileHoldsAtSynchronisation) {
  test::WritePlist(File(), Dict({{"a", Int(1)}, {"gone", Int(2)}}), GetParam());
  PreferenceDomain domain = OpenDomain();
  PlistPtr mine(Str("mine"));
  domain.SetValue("b", mine.get());
  // Setting null removes the key; CopyValue already reports it missing although the file still
  // holds it.
  domain.SetValue("gone", nullptr);
  EXPECT_EQ(domain.CopyValue("gone"), nullptr);
  // Someone else writes the file in between.
  test::WritePlist(File(), Dict({{"a", Int(1)}, {"gone", Int(2)}, {"theirs", Int(3)}}), GetParam());
  // The merge keeps "a" and the other writer's "theirs", adds "b", and drops "gone" even though
  // the new file still has it.
  ASSERT_TRUE(domain.Synchronize());

  PlistPtr expected(Dict({{"a", Int(1)}, {"theirs", Int(3)}, {"b", Str("mine")}}));
  EXPECT_EQ(ToXml(test::ReadPlist(File()).get()), ToXml(expected.get()));
  // After Synchronize the domain also sees the keys the other writer added.
  EXPECT_NE(domain.CopyValue("theirs"), nullptr);
}

TEST_P(PreferenceDomainTest, WriteKeepsPermissionsAndLeavesNoTemporaryFile) {
  test::WritePlist(File(), Dict({}), GetParam());
  ASSERT_EQ(::chmod(File().c_str(), 0600), 0);
  PreferenceDomain domain = OpenDomain();
  PlistPtr value(Int(7));
  domain.SetValue("k", value.get());
  ASSERT_TRUE(domain.Synchronize());
  struct stat info {};
  ASSERT_EQ(::stat(File().c_str(), &info), 0);
  // The mask keeps the permission bits along with setuid, setgid and sticky, so only the file's
  // mode is compared.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // One file in the folder means the write left no temporary file behind.
  EXPECT_EQ(test::CountFiles(dir_.path()), 1u);
}

INSTANTIATE_TEST_SUITE_P(Formats, PreferenceDomainTest,
                         ::testing::Values(PlistFormat::Xml, PlistFormat::Binary),
                         test::FormatName);

// The folder "not/yet" does not exist. Synchronize creates it and the file, and the state moves
// from Missing to Loaded.
TEST(PreferenceDomain, MissingFileIsAnEmptyDomainAndANewFileIsXml) {
  test::TempDir dir;
  const std::filesystem::path folder = dir.path() / "not" / "yet";
  PreferenceDomain domain = *PreferenceDomain::Open("fresh", folder);
  EXPECT_EQ(domain.State(), PreferenceDomain::FileState::Missing);
  EXPECT_EQ(domain.CopyValue("anything"), nullptr);
  PlistPtr value(Str("v"));
  domain.SetValue("k", value.get());
  ASSERT_TRUE(domain.Synchronize());
  EXPECT_EQ(domain.State(), PreferenceDomain::FileState::Loaded);
  EXPECT_FALSE(test::IsBinaryPlistFile(folder / "fresh.plist"));
  struct stat info {};
  ASSERT_EQ(::stat((folder / "fresh.plist").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, kNewPreferenceFileMode);
}

// A file that is there but is not a dictionary property list must never be
// overwritten: whatever it holds would be lost.
TEST(PreferenceDomain, UnreadableFileIsLeftAloneAndChangesStayPending) {
  struct Row {
    const char* name;
    std::string bytes;
  };
  // A valid property list whose top is an array, written as XML text so it can be one of the
  // table's rows.
  char* arrayXml = nullptr;
  uint32_t arrayLength = 0;
  PlistPtr array(Arr({Str("x")}));
  ::plist_to_xml(array.get(), &arrayXml, &arrayLength);
  const Row rows[] = {
      {"garbage", "not a property list at all"},
      {"truncated binary", std::string("bplist00\xd1\x01\x02", 11)},
      {"empty file", ""},
      {"array at the top", std::string(arrayXml, arrayLength)},
  };
  // The rows have already copied the text into std::string, so the buffer can be freed before the
  // loop.
  std::free(arrayXml);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own folder, so CountFiles sees only that row's file.
    test::TempDir dir;
    const std::filesystem::path file = dir.path() / "bad.plist";
    test::WriteBytes(file, row.bytes);
    PreferenceDomain domain = *PreferenceDomain::Open("bad", dir.path());
    EXPECT_EQ(domain.State(), PreferenceDomain::FileState::Unreadable);
    PlistPtr value(Int(1));
    domain.SetValue("k", value.get());
    // errno is cleared first, so EILSEQ can only have come from the failed Synchronize.
    errno = 0;
    EXPECT_FALSE(domain.Synchronize());
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_TRUE(domain.HasPendingChanges());
    EXPECT_EQ(test::ReadBytes(file), row.bytes);
    EXPECT_EQ(test::CountFiles(dir.path()), 1u);
  }
}

TEST(PreferenceDomain, DomainNamesStayInsideTheFolder) {
  test::TempDir dir;
  // Empty, ".", "..", and names containing a slash are all rejected, so no name can point outside
  // the folder.
  for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
    EXPECT_FALSE(PreferenceDomain::Open(name, dir.path()).has_value()) << name;
  }
  // The length 3 keeps the embedded NUL in the name, and that name is rejected too.
  EXPECT_FALSE(PreferenceDomain::Open(std::string_view("a\0b", 3), dir.path()).has_value());
  EXPECT_EQ(PreferenceDomain::Open("com.example.ok", dir.path())->FilePath(), dir.path() / "com.example.ok.plist");
}

TEST(PreferenceDomain, DefaultFolderComesFromTheEnvironment) {
  // The variable is saved and restored afterwards, so other tests in the same process see it
  // unchanged.
  const char* saved = std::getenv("VEXAPORT_PREFERENCES_DIR");
  const std::string restore = saved != nullptr ? saved : "";
  ::setenv("VEXAPORT_PREFERENCES_DIR", "/some/where", 1);
  EXPECT_EQ(DefaultPreferencesDirectory(), "/some/where");
  ::unsetenv("VEXAPORT_PREFERENCES_DIR");
  // With the variable unset, the fixed system folder is used.
  EXPECT_EQ(DefaultPreferencesDirectory(), "/etc/vexaport/preferences");
  if (saved != nullptr) ::setenv("VEXAPORT_PREFERENCES_DIR", restore.c_str(), 1);
}

// Integers are read as they are, reals are cut toward zero and capped at the int64 maximum, and
// NaN, strings, booleans and null give nullopt.
TEST(PlistWholeNumber, ReadsIntegersAndRealsOnly) {
  struct Row {
    const char* name;
    plist_t node;
    std::optional<int64_t> expected;
  };
  const Row rows[] = {
      {"integer", Int(5), 5},
      {"negative integer", Int(-3), -3},
      {"real cut toward zero", Real(4.9), 4},
      {"negative real", Real(-1.5), -1},
      {"huge real", Real(1e300), std::numeric_limits<int64_t>::max()},
      {"not a number", Real(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
      {"string", Str("7"), std::nullopt},
      {"boolean", Bool(true), std::nullopt},
      {"missing", nullptr, std::nullopt},
  };
  for (const Row& row : rows) {
    // PlistPtr frees each node after its check; the null row holds nothing to free.
    PlistPtr owned(row.node);
    EXPECT_EQ(PlistWholeNumber(owned.get()), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace vexaport
