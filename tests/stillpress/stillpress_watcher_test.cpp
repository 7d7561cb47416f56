// The StillPress watcher with real directories and the real converter.
#include "server/stillpress_watcher.h"

#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "server/debug_log.h"
#include "tests/stillpress/still_fixtures.h"
#include "tests/support/temp_dir.h"

namespace vexaport {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::MakeTestPicture;
using testing::ReadFile;
using testing::StillPressPath;
using testing::TempDir;
using testing::WriteFile;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` has passed.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class StillPressWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VEXAPORT_LOG_DIR", dir_.path().c_str(), 1);
    SetLogThreshold(kLogTrace);
    fs::create_directory(Frames());
    fs::create_directory(Converted());
    fs::create_directory(dir_ / "incoming");
  }
  void TearDown() override { SetLogThreshold(kDefaultLogThreshold); }

  fs::path Frames() const { return dir_ / "FrameStore"; }
  fs::path Converted() const { return dir_ / "ConvertedFrameStore"; }
  std::string Frame(const std::string& name) const { return (Converted() / name).string(); }
  std::string Image(const std::string& name) const { return (Frames() / name).string(); }
  std::string Log() const { return ReadFile(dir_ / "vexalog.log"); }

  StillPressSettings Settings(const std::string& converter = StillPressPath()) const {
    return {Frames().string(), Converted().string(), converter};
  }

  // Saves a picture straight into the frame directory.
  void Save(const std::string& name, int width = 16, int height = 12) const {
    ASSERT_TRUE(MakeTestPicture(width, height).save(QString::fromStdString(Image(name)), "PNG"));
  }
  // Drops a picture the way a finished copy lands: written elsewhere, then
  // moved in under its name.
  void Drop(const std::string& name) const {
    const fs::path staged = dir_ / "incoming" / name;
    ASSERT_TRUE(MakeTestPicture(16, 12).save(QString::fromStdString(staged.string()), "PNG"));
    fs::rename(staged, Frames() / name);
  }
  // A converter script; `body` runs with the input as $1 and the output as $2.
  std::string Script(const std::string& body) const {
    const fs::path path = dir_ / "converter.sh";
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  TempDir dir_;
};

TEST(FrameBaseNameTest, NameUpToFirstDotUnlessItLeads) {
  const std::pair<const char*, const char*> cases[] = {
      {"logo.png", "logo"}, {"my.logo.png", "my"},          {".hidden", ".hidden"}, {".hidden.png", ".hidden.png"},
      {"logo", "logo"},     {"logo.", "logo"},              {"a..b", "a"},          {"Ünïcode.jpg", "Ünïcode"},
  };
  for (const auto& [image, base] : cases) EXPECT_EQ(FrameBaseName(image), base) << image;
}

// The first scan converts every image without a frame (named by its base
// name), skips those with one, and removes frames whose image is gone.
TEST_F(StillPressWatcherTest, FirstScanConvertsSkipsAndPrunes) {
  Save("logo.png", 16, 12);
  Save("my.logo.png", 20, 10);
  Save("kept.png");
  ASSERT_TRUE(MakeTestPicture(8, 8).save(QString::fromStdString(Image(".hidden")), "PNG"));
  WriteFile(Frames() / "notes.txt", "not a picture");
  fs::create_directory(Frames() / "sub.png");
  WriteFile(Converted() / "kept", "frame from before");
  WriteFile(Converted() / "stale", "frame of a deleted image");

  StillPressWatcher watcher(Settings());
  EXPECT_TRUE(watcher.IsFrameStoreEnabled());
  EXPECT_FALSE(watcher.IsWatcherRunning());

  std::vector<std::string> frames;
  ASSERT_TRUE(ListDirectoryFiles(Converted().string(), frames));
  EXPECT_EQ(frames, (std::vector<std::string>{".hidden", "kept", "logo", "my"}));
  EXPECT_EQ(ReadFile(Frame("logo")).size(), 4u + 16u * 12u * 4u);
  EXPECT_EQ(ReadFile(Frame("my")).substr(0, 4), std::string("\x00\x14\x00\x0A", 4));
  EXPECT_EQ(ReadFile(Frame(".hidden")).size(), 4u + 8u * 8u * 4u);
  EXPECT_EQ(ReadFile(Frame("kept")), "frame from before");

  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("STILLPRESS: Starting converter program for 'logo'.\n"));
  EXPECT_THAT(log, HasSubstr("STILLPRESS: Successfully converted file '" + Image("logo.png") + "'.\n"));
  EXPECT_THAT(log, HasSubstr("STILLPRESS: Skipping convert of [kept.png] as already converted.\n"));
  EXPECT_THAT(log, HasSubstr("STILLPRESS: Converter returned but failed to convert file '" + Image("notes.txt") + "'.\n"));
  EXPECT_THAT(log, HasSubstr("STILLPRESS: Base file for [stale] no longer exists, removing converted file.\n"));
  EXPECT_THAT(log, HasSubstr("STILLPRESS: Finished scanning frame directory.\n"));
  EXPECT_THAT(log, Not(HasSubstr("sub.png")));
}

// Several images dropped within the notify delay are all converted at once,
// and the listener hears of them once, the delay after the first change.
TEST_F(StillPressWatcherTest, NotifiesOnceAfterFirstChangeSettles) {
  StillPressWatcher watcher(Settings());
  ASSERT_TRUE(watcher.Start());
  ASSERT_TRUE(WaitFor([&] { return watcher.IsWatcherRunning(); }, 2s));
  EXPECT_FALSE(watcher.Start()) << "a second thread was started";

  // The timer is armed as the scan that wrote frame a ends; were it armed
  // again by later changes, the event would come 5 seconds after c's.
  Drop("a.png");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(Frame("a")); }, 5s));
  const auto first = Clock::now();
  std::this_thread::sleep_for(1500ms);
  Drop("b.png");
  std::this_thread::sleep_for(2s);
  Drop("c.png");

  ASSERT_TRUE(watcher.NotifyEvent().Wait(10000));
  const auto elapsed = Clock::now() - first;
  EXPECT_GE(elapsed, kFrameNotifyDelay - 100ms);
  EXPECT_LT(elapsed, kFrameNotifyDelay + 1500ms);
  EXPECT_TRUE(fs::exists(Frame("b")));
  EXPECT_TRUE(WaitFor([&] { return fs::exists(Frame("c")); }, 5s));
  EXPECT_TRUE(watcher.IsWatcherRunning());

  EXPECT_FALSE(watcher.NotifyEvent().Wait(2000)) << "notified more than once";
  EXPECT_EQ(CountOf(Log(), "STILLPRESS: Woke up to notify parent of directory change.\n"), 1u);
}

// Deleting an image deletes its frame; an image that fails to convert is
// tried again at the next change, and converts once it is whole.
TEST_F(StillPressWatcherTest, FollowsDeletionsAndRetriesFailures) {
  Save("logo.png");
  StillPressWatcher watcher(Settings());
  ASSERT_TRUE(fs::exists(Frame("logo")));
  ASSERT_TRUE(watcher.Start());

  fs::remove(Frames() / "logo.png");
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(Frame("logo")); }, 5s));

  WriteFile(Frames() / "late.png", "half a picture");
  const std::string failed = "STILLPRESS: Converter returned but failed to convert file '" + Image("late.png") + "'.\n";
  ASSERT_TRUE(WaitFor([&] { return Log().find(failed) != std::string::npos; }, 5s));
  EXPECT_FALSE(fs::exists(Frame("late")));
  Save("late.png");
  EXPECT_TRUE(WaitFor([&] { return fs::exists(Frame("late")); }, 5s));
  EXPECT_EQ(ReadFile(Frame("late")).size(), 4u + 16u * 12u * 4u);
}

// An image copied in is converted once its writer has finished: half a JPEG
// would decode (grey below the cut) and stay as the frame for good. Links
// are converted as they appear.
TEST_F(StillPressWatcherTest, ImageBeingWrittenWaitsForItsWriter) {
  const fs::path whole = dir_ / "incoming" / "photo.jpg";
  ASSERT_TRUE(MakeTestPicture(800, 600).save(QString::fromStdString(whole.string()), "JPEG", 90));
  const std::string bytes = ReadFile(whole);
  ASSERT_EQ(testing::RunProgram({StillPressPath(), whole.string(), (dir_ / "reference").string()}).exitCode, 0);

  StillPressWatcher watcher(Settings());
  ASSERT_TRUE(watcher.Start());
  const int fd = ::open(Image("photo.jpg").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::size_t half = bytes.size() / 2;
  ASSERT_EQ(::write(fd, bytes.data(), half), static_cast<ssize_t>(half));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(Frame("photo")));
  ASSERT_EQ(::write(fd, bytes.data() + half, bytes.size() - half), static_cast<ssize_t>(bytes.size() - half));
  ::close(fd);

  // The converter writes the frame in place: wait until it has all of it.
  const std::string reference = ReadFile(dir_ / "reference");
  ASSERT_TRUE(WaitFor(
      [&] {
        std::error_code error;
        const auto size = fs::file_size(Frame("photo"), error);
        return !error && size >= reference.size();
      },
      5s));
  EXPECT_TRUE(ReadFile(Frame("photo")) == reference) << "the frame is not the whole image's";

  // Links are whole when they appear, and no close follows them.
  fs::create_symlink(whole, Frames() / "symbolic.jpg");
  EXPECT_TRUE(WaitFor([&] { return fs::exists(Frame("symbolic")); }, 5s));
  fs::create_hard_link(whole, Frames() / "hard.jpg");
  EXPECT_TRUE(WaitFor([&] { return fs::exists(Frame("hard")); }, 5s));
}

TEST_F(StillPressWatcherTest, MissingDirectoryDisablesFrameStore) {
  struct Case {
    const char* what;
    fs::path missing;
    std::string line;
  };
  const Case cases[] = {
      {"frame directory", Frames(), "STILLPRESS: Frame directory [" + Frames().string() +
                                        "] does not exist, disabling framestore functionality.\n"},
      {"converted directory", Converted(), "STILLPRESS: Converted frame directory [" + Converted().string() +
                                               "] does not exist, disabling framestore functionality.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directory(Frames());
    fs::create_directory(Converted());
    Save("logo.png");
    fs::remove_all(c.missing);
    StillPressWatcher watcher(Settings());
    EXPECT_FALSE(watcher.IsFrameStoreEnabled());
    EXPECT_FALSE(watcher.Start());
    EXPECT_FALSE(watcher.IsWatcherRunning());
    EXPECT_THAT(Log(), HasSubstr(c.line));
    EXPECT_FALSE(fs::exists(Frame("logo")));
  }
}

// The stop request ends the thread promptly, also while a converter hangs:
// the converter is ended and reaped, and its partial output removed.
TEST_F(StillPressWatcherTest, StopEndsThreadPromptly) {
  {
    StillPressWatcher watcher(Settings());
    ASSERT_TRUE(watcher.Start());
    ASSERT_TRUE(WaitFor([&] { return watcher.IsWatcherRunning(); }, 2s));
    watcher.RequestStop();
    EXPECT_TRUE(watcher.NotifyEvent().Wait(1000));
    EXPECT_FALSE(watcher.IsWatcherRunning());
    EXPECT_THAT(Log(), HasSubstr("STILLPRESS: Exiting directory watcher thread on parent request.\n"
                                 "STILLPRESS: Watcher thread exited.\n"));
  }
  EXPECT_THAT(Log(), HasSubstr("STILLPRESS: Destroyed.\n"));

  const fs::path pidFile = dir_ / "converter.pid";
  StillPressWatcher watcher(Settings(Script("echo $$ > '" + pidFile.string() + "'\nprintf partial > \"$2\"\nexec sleep 30")));
  ASSERT_TRUE(watcher.Start());
  Drop("a.png");
  ASSERT_TRUE(WaitFor([&] { return ReadFile(pidFile).size() > 1 && fs::exists(Frame("a")); }, 5s));
  const pid_t converter = std::atoi(ReadFile(pidFile).c_str());

  const auto asked = Clock::now();
  watcher.RequestStop();
  EXPECT_TRUE(watcher.NotifyEvent().Wait(2000));
  EXPECT_LT(Clock::now() - asked, 2s);
  EXPECT_FALSE(watcher.IsWatcherRunning());
  EXPECT_EQ(::kill(converter, 0), -1) << "the converter still runs or was not reaped";
  EXPECT_FALSE(fs::exists(Frame("a")));
  EXPECT_THAT(Log(), HasSubstr("STILLPRESS: Ended converter for file '" + Image("a.png") + "' as the watcher is stopping.\n"));
}

// A converter that cannot start, fails, or never ends costs that image's
// conversion only: the scan goes on with the next image.
TEST_F(StillPressWatcherTest, ConverterFailuresAreLoggedAndSurvived) {
  Save("a.png");
  Save("b.png");
  {
    StillPressWatcher watcher(Settings("/nonexistent/StillPress"));
    EXPECT_TRUE(watcher.IsFrameStoreEnabled());
    EXPECT_THAT(Log(), HasSubstr("STILLPRESS: Failed to execute converter (\"/nonexistent/StillPress\" \"" +
                                 Image("a.png") + "\" \"" + Frame("a") + "\"), file will not be converted.\n"));
  }
  {
    StillPressWatcher watcher(Settings(Script("exit 3")));
    EXPECT_THAT(Log(), HasSubstr("STILLPRESS: Converter returned but failed to convert file '" + Image("b.png") + "'.\n"));
  }
  {
    const auto started = Clock::now();
    StillPressWatcher watcher(Settings(Script("printf partial > \"$2\"\nexec sleep 30")), 300ms);
    EXPECT_LT(Clock::now() - started, 5s);
    const std::string log = Log();
    for (const char* image : {"a.png", "b.png"}) {
      EXPECT_THAT(log, HasSubstr(std::string("STILLPRESS: Converter did not finish within 300 ms and was ended, file '") +
                                 Image(image) + "' was not converted.\n"));
    }
  }
  EXPECT_FALSE(fs::exists(Frame("a")));
  EXPECT_FALSE(fs::exists(Frame("b")));
}

TEST(StillPressSettingsTest, ReadFromServerKeyWithDefaults) {
  TempDir dir;
  ::setenv("VEXAPORT_LOG_DIR", dir.path().c_str(), 1);
  SetLogThreshold(kLogTrace);
  const std::string besideUs = (fs::read_symlink("/proc/self/exe").parent_path() / "StillPress").string();

  // No key at all: every default, each logged with "invalid data" as a
  // closed key reads.
  const StillPressSettings defaults = ReadStillPressSettings(dir / "settings");
  EXPECT_EQ(defaults.frameDirectory, "/var/lib/vexaport/FrameStore");
  EXPECT_EQ(defaults.convertedFrameDirectory, "/var/lib/vexaport/ConvertedFrameStore");
  EXPECT_EQ(defaults.converterProgram, besideUs);
  std::string log = ReadFile(dir / "vexalog.log");
  EXPECT_THAT(log, HasSubstr("STILLPRESS: Unable to open [Software\\Veltrane Design\\Veltrane Teamstead Vexaport Daemon] "
                             "registry key for reading.\n"));
  EXPECT_THAT(log, HasSubstr("STILLPRESS: Used default [/var/lib/vexaport/FrameStore] for label [FrameDirectory] as "
                             "registry value not found. (0x0000000D)\n"));

  // A key with one value set, one of another type and one missing.
  {
    std::optional<SettingsKey> key = SettingsKey::Create(kServerKeyPath, nullptr, dir / "settings");
    ASSERT_TRUE(key.has_value());
    key->SetString("FrameDirectory", "/srv/frames in/Ünïcode");
    key->SetDword("ConverterProgram", 5);
    ASSERT_TRUE(key->Flush());
  }
  fs::remove(dir / "vexalog.log");
  const StillPressSettings mixed = ReadStillPressSettings(dir / "settings");
  EXPECT_EQ(mixed.frameDirectory, "/srv/frames in/Ünïcode");
  EXPECT_EQ(mixed.convertedFrameDirectory, "/var/lib/vexaport/ConvertedFrameStore");
  EXPECT_EQ(mixed.converterProgram, besideUs);
  log = ReadFile(dir / "vexalog.log");
  EXPECT_THAT(log, Not(HasSubstr("Unable to open")));
  EXPECT_THAT(log, HasSubstr("STILLPRESS: Used default [/var/lib/vexaport/ConvertedFrameStore] for label "
                             "[ConvertedFrameDirectory] as registry value not found. (0x00000002)\n"));
  EXPECT_THAT(log, HasSubstr("STILLPRESS: Used default [" + besideUs +
                             "] for label [ConverterProgram] as registry value not found. (0x0000000D)\n"));
  SetLogThreshold(kDefaultLogThreshold);
}

}  // namespace
}  // namespace vexaport
