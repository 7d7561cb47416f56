/*
 * Tests OpenServerPortInFirewall on a firewall preference file that each test writes into its own
 * temporary folder, and the parameterised tests run once with an XML file and once with a binary
 * one. WriteDomain builds the file's root and Run opens the domain fresh and calls the tool. The
 * checks read the file back and compare trees as XML text. They cover the port "9990" appended to
 * allports, the new service entry taking the row after the largest numeric row, keys the tool must
 * leave alone, a second run that changes nothing, and inputs that must cause no write. The last
 * test starts the built program in a child process to check its exit status, including a write
 * made to fail by a file-size limit.
 */
#include "macutils/firewall_tool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plist_test_support.h"

namespace vexaport {
namespace {

using namespace vexaport::test;  // the plist builders

// The entry the tool writes at `row`, as the firewall reads it.
std::string ExpectedEntryXml(int64_t row) {
  // The entry expected under kFirewallServiceName: editable and enable set to 1, a port list
  // holding only "9990", and the given row. It is rendered to text so it compares with what
  // ValueXml gives for the file.
  PlistPtr entry(Dict({{"editable", Int(1)}, {"enable", Int(1)}, {"port", Arr({Str("9990")})}, {"row", Int(row)}}));
  return ToXml(entry.get());
}

// ToXml gives "(null)" for an absent key, so a missing key fails the comparison with readable
// output instead of crashing.
std::string ValueXml(plist_t dict, const char* key) { return ToXml(::plist_dict_get_item(dict, key)); }

class FirewallToolTest : public ::testing::TestWithParam<PlistFormat> {
 protected:
  std::filesystem::path File() const { return dir_.path() / "com.apple.sharing.firewall.plist"; }

  // Writes the firewall domain with `allports` and `firewall` (each taken
  // over; null leaves the key out) and one unrelated key.
  void WriteDomain(plist_t allports, plist_t firewall) {
    // "loggingenabled" is the unrelated key, checked afterwards to show the tool leaves it
    // unchanged.
    plist_t root = Dict({{"loggingenabled", Bool(true)}});
    if (allports != nullptr) ::plist_dict_set_item(root, "allports", allports);
    if (firewall != nullptr) ::plist_dict_set_item(root, "firewall", firewall);
    // The file is written in the run's format, so the tests can check that the tool keeps that
    // format when it rewrites the file.
    test::WritePlist(File(), root, GetParam());
  }

  int Run() {
    // Each call opens the domain again, so a second Run reads the file as the first run left it.
    std::optional<PreferenceDomain> domain = PreferenceDomain::Open(kFirewallDomain, dir_.path());
    return OpenServerPortInFirewall(*domain);
  }

  test::TempDir dir_;
};

TEST_P(FirewallToolTest, NewEntryTakesTheRowAfterTheLargestNumericRow) {
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, plist_t>> services;
    int64_t expectedRow;
  };
  // A service dictionary whose "row" is any node, so the table can test which row types are
  // counted.
  auto service = [](plist_t row) { return Dict({{"enable", Int(1)}, {"row", row}}); };
  // Worked cases: out of order, rows 5 and 2 give 6; the string "9" is ignored, so 2 gives 3; the
  // real 4.0 counts as 4, so 5; with no counted row the new entry gets 0.
  const Row rows[] = {
      {"rows 0 to 5",
       {{"s0", service(Int(0))}, {"s1", service(Int(1))}, {"s2", service(Int(2))},
        {"s3", service(Int(3))}, {"s4", service(Int(4))}, {"s5", service(Int(5))}},
       6},
      {"empty dictionary", {}, 0},
      {"rows out of order", {{"a", service(Int(5))}, {"b", service(Int(2))}}, 6},
      {"non-numeric row does not count", {{"a", service(Str("9"))}, {"b", service(Int(2))}}, 3},
      {"non-dictionary value does not count", {{"a", Str("x")}, {"b", Arr({Int(8)})}, {"c", service(Int(1))}}, 2},
      {"entry without a row", {{"a", Dict({{"enable", Int(1)}})}}, 0},
      {"boolean row does not count", {{"a", service(Bool(true))}}, 0},
      {"real row", {{"a", service(Real(4.0))}}, 5},
      {"negative row", {{"a", service(Int(-3))}}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    plist_t firewall = ::plist_new_dict();
    // The firewall dictionary takes over each node, and each table row is used in only one pass of
    // this loop.
    for (const auto& [key, value] : row.services) ::plist_dict_set_item(firewall, key, value);
    // The copy is taken first because WriteDomain takes over `firewall` and frees it.
    PlistPtr before(::plist_copy(firewall));
    WriteDomain(Arr({Str("22")}), firewall);

    ASSERT_EQ(Run(), kFirewallToolOk);

    // The rewritten file must keep the format of the file the tool read.
    EXPECT_EQ(test::IsBinaryPlistFile(File()), GetParam() == PlistFormat::Binary);
    PlistPtr root = test::ReadPlist(File());
    ASSERT_TRUE(PlistIs(root.get(), PLIST_DICT));
    PlistPtr expectedPorts(Arr({Str("22"), Str("9990")}));
    EXPECT_EQ(ValueXml(root.get(), "allports"), ToXml(expectedPorts.get()));
    plist_t services = ::plist_dict_get_item(root.get(), "firewall");
    EXPECT_EQ(ValueXml(services, kFirewallServiceName), ExpectedEntryXml(row.expectedRow));
    // Everything else is as it was.
    ::plist_dict_remove_item(services, kFirewallServiceName);
    EXPECT_EQ(ToXml(services), ToXml(before.get()));
    PlistPtr logging(Bool(true));
    EXPECT_EQ(ValueXml(root.get(), "loggingenabled"), ToXml(logging.get()));
  }
}

// "22" plus the appended "9990" makes two ports after the first run. Any rewrite by the second run
// would either change the bytes or, for a file replaced under the same name, change the inode.
TEST_P(FirewallToolTest, SecondRunChangesNothing) {
  WriteDomain(Arr({Str("22")}), Dict({{"ssh", Dict({{"row", Int(0)}})}}));
  ASSERT_EQ(Run(), kFirewallToolOk);
  const std::string afterFirst = test::ReadBytes(File());
  const ino_t inode = test::InodeOf(File());

  EXPECT_EQ(Run(), kFirewallToolOk);
  EXPECT_EQ(test::ReadBytes(File()), afterFirst);
  EXPECT_EQ(test::InodeOf(File()), inode) << "the file was rewritten";
  PlistPtr root = test::ReadPlist(File());
  // Still two ports, so the second run did not append "9990" again.
  EXPECT_EQ(::plist_array_get_size(::plist_dict_get_item(root.get(), "allports")), 2u);
}

// The tool does not look for "9990" already in allports, so the port appears twice. The other
// service holds row 3, so the new entry takes row 4.
TEST_P(FirewallToolTest, PortIsAppendedEvenWhenAnotherServiceOpenedIt) {
  WriteDomain(Arr({Str("9990")}), Dict({{"other", Dict({{"port", Arr({Str("9990")})}, {"row", Int(3)}})}}));
  ASSERT_EQ(Run(), kFirewallToolOk);
  PlistPtr root = test::ReadPlist(File());
  PlistPtr expectedPorts(Arr({Str("9990"), Str("9990")}));
  EXPECT_EQ(ValueXml(root.get(), "allports"), ToXml(expectedPorts.get()));
  EXPECT_EQ(ValueXml(::plist_dict_get_item(root.get(), "firewall"), kFirewallServiceName), ExpectedEntryXml(4));
}

// In every row the file keeps its bytes and inode, and the folder holds just that one file, so no
// temporary file is left behind.
TEST_P(FirewallToolTest, MissingOrMistypedPreferencesWriteNothing) {
  struct Row {
    const char* name;
    plist_t allports;
    plist_t firewall;
  };
  const Row rows[] = {
      {"allports missing", nullptr, Dict({})},
      {"allports a string", Str("9990"), Dict({})},
      {"allports a dictionary", Dict({}), Dict({})},
      {"firewall missing", Arr({}), nullptr},
      {"firewall an array", Arr({}), Arr({})},
      {"firewall a number", Arr({}), Int(1)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteDomain(row.allports, row.firewall);
    const std::string before = test::ReadBytes(File());
    const ino_t inode = test::InodeOf(File());
    EXPECT_EQ(Run(), kFirewallToolPreferencesMissing);
    EXPECT_EQ(test::ReadBytes(File()), before);
    EXPECT_EQ(test::InodeOf(File()), inode);
    EXPECT_EQ(test::CountFiles(dir_.path()), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FirewallToolTest, ::testing::Values(PlistFormat::Xml, PlistFormat::Binary),
                         test::FormatName);

// With no file the tool creates none. A truncated XML file is reported the same way and left byte
// for byte.
TEST(FirewallTool, NoDomainFileOrAnUnreadableOneWritesNothing) {
  test::TempDir dir;
  PreferenceDomain empty = *PreferenceDomain::Open(kFirewallDomain, dir.path());
  EXPECT_EQ(OpenServerPortInFirewall(empty), kFirewallToolPreferencesMissing);
  EXPECT_EQ(test::CountFiles(dir.path()), 0u);

  const std::filesystem::path file = dir.path() / "com.apple.sharing.firewall.plist";
  test::WriteBytes(file, "<plist><dict><key>allports</key>");
  PreferenceDomain unreadable = *PreferenceDomain::Open(kFirewallDomain, dir.path());
  EXPECT_EQ(OpenServerPortInFirewall(unreadable), kFirewallToolPreferencesMissing);
  EXPECT_EQ(test::ReadBytes(file), "<plist><dict><key>allports</key>");
}

// The program itself, found through VEXAPORT_BIN_DIR, run on a preferences
// folder of the test's own; `fileSizeLimit` (bytes) makes writes fail.
struct ProgramRun {
  // -1 when the child did not exit normally, for example when a signal ended it.
  int status = -1;
};

ProgramRun RunProgram(const std::filesystem::path& preferencesDir, rlim_t fileSizeLimit = RLIM_INFINITY) {
  const char* binDir = std::getenv("VEXAPORT_BIN_DIR");
  const std::string program = std::string(binDir != nullptr ? binDir : ".") + "/VexaportFirewallTool";
  const std::string env = "VEXAPORT_PREFERENCES_DIR=" + preferencesDir.string();
  const pid_t pid = ::fork();
  // The child changes only its own environment and limits before it replaces itself with the
  // program.
  if (pid == 0) {
    ::putenv(const_cast<char*>(env.c_str()));
    if (fileSizeLimit != RLIM_INFINITY) {
      // The soft and hard limits are both set to the given size.
      const rlimit limit{fileSizeLimit, fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    }
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The exit code of the program, or 127 from the child when execv failed.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(FirewallToolProgram, ExitStatusTellsTheOutcome) {
  test::TempDir dir;
  // An empty folder has no firewall file, so the program reports the preferences as missing.
  EXPECT_EQ(RunProgram(dir.path()).status, kFirewallToolPreferencesMissing);

  const std::filesystem::path file = dir.path() / "com.apple.sharing.firewall.plist";
  test::WritePlist(file, Dict({{"allports", Arr({Str("22")})}, {"firewall", Dict({})}}), PlistFormat::Binary);
  const std::string before = test::ReadBytes(file);
  // A write the system refuses is reported, and the old file is kept whole.
  EXPECT_EQ(RunProgram(dir.path(), before.size()).status, kFirewallToolWriteFailed);
  EXPECT_EQ(test::ReadBytes(file), before);
  EXPECT_EQ(test::CountFiles(dir.path()), 1u);

  // Without the limit the same file is updated. Its firewall dictionary was empty, so the new
  // entry takes row 0.
  EXPECT_EQ(RunProgram(dir.path()).status, kFirewallToolOk);
  PlistPtr root = test::ReadPlist(file);
  EXPECT_EQ(ValueXml(::plist_dict_get_item(root.get(), "firewall"), kFirewallServiceName), ExpectedEntryXml(0));
}

}  // namespace
}  // namespace vexaport
