/*
 * Tests a settings store that maps backslash-separated key names onto JSON files and folders under
 * a root directory. Each test makes a fresh TempDir and passes its path as that root. SettingsKey
 * objects are opened or created, read and written through typed calls, and their changes reach the
 * file on Flush or when the key is destroyed. The last test forks writers and kills them during a
 * save, then checks that the file holds only whole saves.
 */
#include "common/settings_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace vexaport {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Three backslash-separated parts, so it maps to two nested folders and a file, as the first test
// shows.
constexpr const char* kKey = "Software\\Maker\\Product";

TEST(SettingsStore, KeyPathsMapToFilesAndFolders) {
  TempDir dir;
  EXPECT_EQ(KeyFilePath(kKey, dir.path()), dir.path() / "Software/Maker/Product.json");
  EXPECT_EQ(SubkeyFolderPath("A\\B", dir.path()), dir.path() / "A/B");
  // A key name never leaves the settings folder.
  EXPECT_EQ(KeyFilePath("..\\..\\etc", dir.path()), dir.path() / "_../_../etc.json");
}

TEST(SettingsStore, MissingKeyFailsToOpenAndCreateMakesIt) {
  TempDir dir;
  uint32_t error = 0;
  // Open never creates the key; it reports kErrorFileNotFound through the out parameter when the
  // file is absent.
  EXPECT_FALSE(SettingsKey::Open(kKey, &error, dir.path()));
  EXPECT_EQ(error, kErrorFileNotFound);
  ASSERT_TRUE(SettingsKey::Create(kKey, &error, dir.path()));
  EXPECT_TRUE(SettingsKey::Open(kKey, &error, dir.path()));
}

TEST(SettingsStore, ValuesKeepTheirTypesAndNamesIgnoreCase) {
  TempDir dir;
  // Big lies above the 32-bit range and Neg below zero, so, like the array, neither reads as a
  // DWORD and each is reported as ValueType::Other.
  WriteFile(dir.path() / "k.json",
            R"({"DebugLvl": 0, "ServerPort": 9990, "Source 0": "Camera 1", "Big": 4294967296, "Neg": -1, "List": [1]})");
  auto key = SettingsKey::Open("k", nullptr, dir.path());
  ASSERT_TRUE(key);
  uint32_t error = 0;
  EXPECT_EQ(key->ReadDword("debuglvl", &error), 0u);
  EXPECT_EQ(key->ReadDword("SERVERPORT"), 9990u);
  EXPECT_EQ(key->ReadString("source 0"), "Camera 1");
  EXPECT_EQ(key->TypeOf("Big"), ValueType::Other);
  EXPECT_EQ(key->TypeOf("Neg"), ValueType::Other);
  EXPECT_EQ(key->TypeOf("List"), ValueType::Other);
  EXPECT_FALSE(key->ReadString("ServerPort", &error));
  EXPECT_EQ(error, kErrorInvalidData);
  EXPECT_FALSE(key->ReadDword("Missing", &error));
  EXPECT_EQ(error, kErrorFileNotFound);
  // A limit of 7 is one short of the 8 characters of "Camera 1" and gives kErrorMoreData, while 8
  // succeeds, so the limit counts characters without any terminator.
  EXPECT_FALSE(key->ReadString("Source 0", &error, 7));
  EXPECT_EQ(error, kErrorMoreData);
  EXPECT_EQ(key->ReadString("Source 0", &error, 8), "Camera 1");
}

TEST(SettingsStore, WritesKeepTheStoredSpellingAndMergeWithOtherWriters) {
  TempDir dir;
  {
    auto key = SettingsKey::Create(kKey, nullptr, dir.path());
    key->SetString("Source 0", "A");
    ASSERT_TRUE(key->Flush());
  }
  auto mine = SettingsKey::Open(kKey, nullptr, dir.path());
  auto theirs = SettingsKey::Open(kKey, nullptr, dir.path());
  theirs->SetDword("ServerPort", 1234);
  ASSERT_TRUE(theirs->Flush());
  // The uppercase name matches the stored "Source 0", and the file keeps the stored spelling.
  // Deleting an absent name is harmless, and this Flush merges with the ServerPort that theirs
  // wrote instead of overwriting it.
  mine->SetString("SOURCE 0", "B");
  mine->DeleteValue("nothing");
  ASSERT_TRUE(mine->Flush());

  const auto stored = nlohmann::json::parse(ReadFile(KeyFilePath(kKey, dir.path())));
  EXPECT_EQ(stored, nlohmann::json::parse(R"({"Source 0": "B", "ServerPort": 1234})"));
}

TEST(SettingsStore, ChangesReachTheFileWhenTheKeyCloses) {
  TempDir dir;
  {
    auto key = SettingsKey::Create(kKey, nullptr, dir.path());
    key->SetString("Label", "x");
  }
  // The inner key was never flushed, so reading "x" here shows that its destructor saved the
  // change.
  EXPECT_EQ(SettingsKey::Open(kKey, nullptr, dir.path())->ReadString("label"), "x");
  EXPECT_TRUE(DeleteKeyTree("Software", dir.path()));
  EXPECT_FALSE(SettingsKey::Open(kKey, nullptr, dir.path()));
}

// A writer killed at any moment leaves the key either as it was or as it was
// meant to become, never half-written.
TEST(SettingsStore, InterruptedSavesLeaveOldOrNewValues) {
  TempDir dir;
  {
    auto key = SettingsKey::Create(kKey, nullptr, dir.path());
    for (int i = 0; i < 200; ++i) key->SetString("Value " + std::to_string(i), "old");
  }
  // The delay before each kill grows from 1000 µs to 1000 + 39 * 700 = 28300 µs, so the kill lands
  // at different points of a save.
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) {
        auto key = SettingsKey::Open(kKey, nullptr, dir.path());
        if (!key) ::_exit(3);
        // Each pass sets every value to the opposite of Value 0, so a complete save leaves all 200
        // equal; _exit(3) ends the child if the key cannot be opened.
        const std::string next = key->ReadString("Value 0") == "old" ? "new" : "old";
        for (int i = 0; i < 200; ++i) key->SetString("Value " + std::to_string(i), next);
        key->Flush();
      }
    }
    ::usleep(static_cast<useconds_t>(1000 + round * 700));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    auto key = SettingsKey::Open(kKey, nullptr, dir.path());
    ASSERT_TRUE(key) << "round " << round;
    const auto first = key->ReadString("Value 0");
    ASSERT_TRUE(first == "old" || first == "new");
    // Any value differing from Value 0 would mean a save that was only partly applied.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(key->ReadString("Value " + std::to_string(i)), first) << i;
  }
}

}  // namespace
}  // namespace vexaport
