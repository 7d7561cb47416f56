// The firmware update against the real VexaportEmulator, with the alerts and
// the progress window recorded; and the Qt views themselves, offscreen.
#include "firmware/firmware_controller.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/tap_decoder.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_resources.h"
#include "firmware/qt_updater_views.h"
#include "firmware/xsvf_player.h"
#include "tests/emulator/emulator_process.h"
#include "tests/firmware/qt_test_support.h"
#include "tests/firmware/xsvf_test_support.h"
#include "tests/support/temp_dir.h"

namespace vexaport {
namespace {

using Outcome = FirmwareController::Outcome;
using Style = AlertPanel::Style;

// One recorded call to AlertPanel::Show, keeping all five arguments; the defaulted == lets a test
// compare a whole sequence of alerts in one EXPECT_EQ.
struct Alert {
  Style style;
  std::string title;
  std::string message;
  std::string defaultButton;
  std::string alternateButton;
  friend bool operator==(const Alert&, const Alert&) = default;
};

// gtest finds this overload by argument-dependent lookup and uses it to print an Alert when an
// expectation fails, e.g. critical "Firmware Current" / "Your ..." [Quit|]; an empty alternate
// button prints as nothing after the bar.
void PrintTo(const Alert& a, std::ostream* os) {
  *os << (a.style == Style::Critical ? "critical" : "informational") << " \"" << a.title << "\" / \"" << a.message
      << "\" [" << a.defaultButton << "|" << a.alternateButton << "]";
}

// The exact alerts the controller is expected to show. Tests compare every string in full, so a
// change to the controller's wording must be made here as well. An empty alternate button marks a
// one-button alert.
const Alert kNoRouterAlert{Style::Critical, "There is no Vexaport connected to this computer.",
                           "Please connect your Vexaport through the USB port before running this program.", "Quit",
                           ""};
const Alert kCurrentAlert{
    Style::Critical, "Firmware Current",
    "Your Teamstead Vexaport is already running the latest firmware, there is no need to run this program.", "Quit",
    ""};
// The only expected alert with two buttons, and so the only one whose answer, taken from
// RecordingAlerts::confirm, can change the run.
const Alert kAskAlert{Style::Critical, "Do you wish to update the firmware on your Vexaport?", "", "Yes", "No"};
const Alert kErrorAlert{Style::Critical, "An error has occurred.", "Your Vexaport firmware has not been updated.",
                        "Quit", ""};
// The only expected alert with the informational style; every failure and refusal is critical.
const Alert kUpdatedAlert{Style::Informational,
                          "Vexaport Firmware Updated Successfully! Please turn your Vexaport off and then back on.", "",
                          "OK", ""};

// Keeps each alert in `shown` instead of putting up a window, so a run needs no user and the tests
// can check both the order and the exact texts.
class RecordingAlerts : public AlertPanel {
 public:
  // Answers every alert with `confirm`, whatever its style or buttons.
  bool Show(Style style, const std::string& title, const std::string& message, const std::string& defaultButton,
            const std::string& alternateButton) override {
    shown.push_back({style, title, message, defaultButton, alternateButton});
    return confirm;
  }
  // Kept in call order; tests that run the controller several times clear it between runs because
  // the fixture's recorder is shared.
  std::vector<Alert> shown;
  // Starts true, so a run goes on to the download unless a test sets it false first.
  bool confirm = true;  // the answer to a question
};

// Counts Present calls and keeps every SetValue percent in order, so a test can check that the
// window opened once and how the bar moved.
class RecordingProgress : public ProgressDisplay {
 public:
  void Present() override { ++presented; }
  void SetValue(double percent) override { values.push_back(percent); }
  int presented = 0;
  std::vector<double> values;
};

// Each test gets a fresh temporary directory. It is both the device directory the library
// searches, through the environment variable, and the place the firmware image is written.
class FirmwareUpdaterTest : public ::testing::Test {
 protected:
  // The Qt application must exist before any view or device code runs. The environment variable is
  // set before any router starts or any controller looks for one. The default image is written so
  // a test has a valid image unless it writes another.
  void SetUp() override {
    testing::TestApplication();
    ::setenv(kDeviceDirEnvVar, dir_.path().c_str(), 1);
    WriteImage(MakeFirmwareImage());
  }

  // Assigning router_ destroys any router already running; the looping tests still reset it
  // explicitly at the end of each pass. With no version given the emulator keeps its default,
  // which the tests expect to read back as 1.
  void StartRouter(std::optional<uint32_t> fpgaVersion = std::nullopt) {
    testing::EmulatorOptions options;
    options.deviceDir = dir_.path();
    options.fpgaVersion = fpgaVersion;
    router_ = std::make_unique<testing::EmulatorProcess>(options);
    std::string error;
    ASSERT_TRUE(router_->Start(&error)) << error;
  }

  // trunc makes a shorter image replace a longer one completely; an empty vector leaves an empty
  // file, which is not the same case as the missing file in
  // MissingImageOrBufferFailsBeforeTheDownload.
  void WriteImage(const std::vector<uint8_t>& image) {
    std::ofstream out(imagePath_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }

  // Builds the controller on the fixture's instance_, alerts_ and progress_. Tests that run a
  // second controller make their own VexaPortInstance rather than reuse instance_.
  Outcome RunUpdate(FirmwareController::BufferAllocator allocator = FirmwareController::DefaultAllocator) {
    FirmwareController controller(instance_, alerts_, progress_, imagePath_, std::move(allocator));
    return controller.Run();
  }

  testing::TempDir dir_;
  std::filesystem::path imagePath_ = dir_ / "Data1.bin";
  std::unique_ptr<testing::EmulatorProcess> router_;
  VexaPortInstance instance_;
  RecordingAlerts alerts_;
  RecordingProgress progress_;
};

// No router is started, so the run ends at its first alert without a question.
TEST_F(FirmwareUpdaterTest, NoRouterSaysSoAndQuits) {
  EXPECT_EQ(RunUpdate(), Outcome::NoRouter);
  EXPECT_EQ(alerts_.shown, std::vector<Alert>{kNoRouterAlert});
}

// A router already at version 2 gets only the "current" alert; a BeginFirmwareDownload count of 0
// shows nothing was sent.
TEST_F(FirmwareUpdaterTest, RouterRunningVersionTwoIsNotOfferedTheUpdate) {
  StartRouter(2);
  EXPECT_EQ(RunUpdate(), Outcome::FirmwareCurrent);
  EXPECT_EQ(alerts_.shown, std::vector<Alert>{kCurrentAlert});
  EXPECT_EQ(router_->State()["requests"]["sel:BeginFirmwareDownload"], 0);
}

// A failed state request counts as logic that does not run: the update is
// offered even to a router at version 2.
TEST_F(FirmwareUpdaterTest, FailedStateRequestOffersTheUpdate) {
  // Each pass starts its own router at version 2, makes one state request fail once, answers no to
  // the question and then ends that router before the next pass.
  for (const char* kind : {"sel:IsFPGARunning", "sel:GetFPGAVersion"}) {
    SCOPED_TRACE(kind);
    StartRouter(2);
    // "fail <kind> 1" makes the emulator fail the next request of that kind once.
    ASSERT_EQ(router_->Command(std::string("fail ") + kind + " 1"), "ok");
    alerts_.shown.clear();
    alerts_.confirm = false;
    VexaPortInstance instance;
    FirmwareController controller(instance, alerts_, progress_, imagePath_);
    EXPECT_EQ(controller.Run(), Outcome::Declined);
    EXPECT_EQ(alerts_.shown, std::vector<Alert>{kAskAlert});
    router_.reset();
  }
}

// The default router is at version 1, so the question is asked. Answering no must leave no
// progress window, no download begun and the version unchanged.
TEST_F(FirmwareUpdaterTest, AnsweringNoQuitsWithoutADownload) {
  StartRouter();
  alerts_.confirm = false;
  EXPECT_EQ(RunUpdate(), Outcome::Declined);
  EXPECT_EQ(alerts_.shown, std::vector<Alert>{kAskAlert});
  EXPECT_EQ(progress_.presented, 0);
  const auto state = router_->State();
  EXPECT_EQ(state["requests"]["sel:BeginFirmwareDownload"], 0);
  EXPECT_EQ(state["fpgaVersion"], 1);
}

TEST_F(FirmwareUpdaterTest, YesProgramsTheRouterAndRecordsVersionTwo) {
  StartRouter();
  const auto image = MakeFirmwareImage();
  // testing::Play gives the blocks the player is expected to send. Needing more than one block
  // makes the run cover both a full block and the final flush.
  const auto expectedStream = testing::Play(image);
  ASSERT_EQ(expectedStream.error, 0);
  ASSERT_GT(expectedStream.blocks.size(), 1U) << "the image should need a full block and a final flush";

  EXPECT_EQ(RunUpdate(), Outcome::Updated);
  EXPECT_EQ(alerts_.shown, (std::vector<Alert>{kAskAlert, kUpdatedAlert}));
  EXPECT_EQ(progress_.presented, 1);

  const auto state = router_->State();
  // Success must leave version 2 recorded, the FPGA running and the download closed.
  EXPECT_EQ(state["fpgaVersion"], 2);
  EXPECT_EQ(state["fpgaRunning"], true);
  EXPECT_EQ(state["firmwareDownloading"], false);
  // The router refuses blocks outside a download, so receiving every byte
  // means the final flush came before the end of the download.
  EXPECT_EQ(state["firmwareBytes"], expectedStream.Stream().size());
  // One DownloadVexaPortFirmware request per expected block, so the controller splits the stream
  // just as Play does.
  EXPECT_EQ(state["requests"]["sel:DownloadVexaPortFirmware"], expectedStream.blocks.size());
  EXPECT_EQ(state["requests"]["sel:EndFirmwareDownload"], 1);

  // What the router decoded: the instructions in order, the identity read
  // and the whole bitstream as one DR value.
  const auto& decoded = state["firmwareStream"];
  EXPECT_EQ(decoded["tapStateName"], "Run-Test/Idle");
  std::vector<std::string> instructions;
  for (const auto& value : decoded["instructions"]) {
    EXPECT_EQ(value["bits"], kIrBits);
    instructions.push_back(value["value"]);
  }
  EXPECT_EQ(instructions, (std::vector<std::string>{"09", "0B", "05", "0C", "3F"}));
  // Exactly two DR values: a 32-bit read that shifts zeros, and then the bitstream.
  ASSERT_EQ(decoded["data"].size(), 2U);
  EXPECT_EQ(decoded["data"][0]["bits"], 32);
  EXPECT_EQ(decoded["data"][0]["value"], "00000000");
  // The expected bitstream value is built by appending the chunks from last to first.
  const auto chunks = FirmwareBitstreamChunks();
  ShiftedValue bitstream;
  for (auto chunk = chunks.rbegin(); chunk != chunks.rend(); ++chunk) {
    bitstream.bytes.insert(bitstream.bytes.end(), chunk->begin(), chunk->end());
  }
  // Replays the expected value through a fresh decoder, one sample per bit, to get the checksum
  // the router should report. Bytes run from the last index down to 0 with bits from low to high;
  // each data bit goes into bit 1 of the sample, and only the very last bit (i == 0, bit 7) uses
  // 0x9 instead of 0x1. For example, a set bit gives 0x1 | 0x2 = 0x3.
  TapDecoder reference;  // the checksum the router reports, of the expected value
  reference.Feed(testing::Pack("999999 1911"));
  for (size_t i = bitstream.bytes.size(); i-- > 0;) {
    for (int bit = 0; bit < 8; ++bit) {
      const bool last = i == 0 && bit == 7;
      reference.FeedSample(static_cast<uint8_t>((last ? 0x9 : 0x1) | (((bitstream.bytes[i] >> bit) & 1) << 1)));
    }
  }
  reference.Feed(testing::Pack("91"));
  // A single DR value equal to bitstream.bytes shows the reference was fed the whole value, in
  // order.
  ASSERT_EQ(reference.DataValues().size(), 1U);
  EXPECT_EQ(reference.DataValues()[0].bytes, bitstream.bytes);
  // The router is compared by bit count and FNV-1a checksum, because a value this long may be
  // reported truncated, with no "value".
  EXPECT_EQ(decoded["data"][1]["bits"], kBitstreamChunks * kBitstreamChunkBytes * 8);
  EXPECT_EQ(decoded["data"][1]["fnv1a32"], reference.Report()["data"][0]["fnv1a32"]);
}

TEST_F(FirmwareUpdaterTest, ProgressMovesInWholePercentSteps) {
  StartRouter();
  ASSERT_EQ(RunUpdate(), Outcome::Updated);
  ASSERT_FALSE(progress_.values.empty());
  // Values are whole percents that strictly rise to 100, so there can be at most 100 of them.
  EXPECT_LE(progress_.values.size(), 100U);
  EXPECT_EQ(progress_.values.back(), 100.0);
  for (size_t i = 0; i < progress_.values.size(); ++i) {
    // The round trip through int removes any fraction: 42.0 passes, while 42.5 becomes 42 and
    // fails.
    EXPECT_EQ(progress_.values[i], static_cast<double>(static_cast<int>(progress_.values[i])));
    if (i > 0) {
      EXPECT_GT(progress_.values[i], progress_.values[i - 1]);
    }
  }

  // An image of 4 bytes moves the bar in steps of 25.
  router_.reset();
  StartRouter();
  // A four-byte image gives exactly four values, one for each quarter of the image.
  WriteImage({XSTATE, 1, XSTATE, 2});
  progress_.values.clear();
  VexaPortInstance instance;
  FirmwareController controller(instance, alerts_, progress_, imagePath_);
  ASSERT_EQ(controller.Run(), Outcome::Updated);
  EXPECT_EQ(progress_.values, (std::vector<double>{25, 50, 75, 100}));
}

// Even an empty image is followed by the reset. It is 3 bytes, and the router counts two samples
// per byte, so 6 samples in all; the version is still recorded as 2.
TEST_F(FirmwareUpdaterTest, EmptyImageSendsTheResetAndSucceeds) {
  StartRouter();
  WriteImage({});
  EXPECT_EQ(RunUpdate(), Outcome::Updated);
  EXPECT_EQ(alerts_.shown.back(), kUpdatedAlert);
  const auto state = router_->State();
  EXPECT_EQ(state["firmwareBytes"], 3);
  EXPECT_EQ(state["firmwareStream"]["samples"], 6);
  EXPECT_EQ(state["fpgaVersion"], 2);
}

// Every failure after the question ends in the error alert, and the router
// is not told it runs version 2.
TEST_F(FirmwareUpdaterTest, FailuresShowTheErrorAlertAndRecordNoVersion) {
  // One failure case: the request the emulator fails once, and the image played.
  struct Row {
    const char* name;
    const char* failKind;          // request the router fails once, or null
    std::vector<uint8_t> image;    // the image to play
    bool beginSent;
  };
  // "final flush fails" uses the empty image, so the one failed block is the flush of the reset.
  // "player error" uses an image the player rejects, with no request failed.
  const std::vector<Row> rows = {
      {"Begin fails", "sel:BeginFirmwareDownload", MakeFirmwareImage(), true},
      {"first block fails", "sel:DownloadVexaPortFirmware", MakeFirmwareImage(), true},
      {"final flush fails", "sel:DownloadVexaPortFirmware", {}, true},
      {"End fails", "sel:EndFirmwareDownload", MakeFirmwareImage(), true},
      {"SetFPGAVersion fails", "sel:SetFPGAVersion", MakeFirmwareImage(), true},
      {"player error", nullptr, {XSTATE, 1, 5}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a new router, so the failure injected for one row cannot reach the next.
    StartRouter();
    if (row.failKind != nullptr) {
      ASSERT_EQ(router_->Command(std::string("fail ") + row.failKind + " 1"), "ok");
    }
    WriteImage(row.image);
    alerts_.shown.clear();
    VexaPortInstance instance;
    FirmwareController controller(instance, alerts_, progress_, imagePath_);
    EXPECT_EQ(controller.Run(), Outcome::Failed);
    EXPECT_EQ(alerts_.shown, (std::vector<Alert>{kAskAlert, kErrorAlert}));
    const auto state = router_->State();
    EXPECT_EQ(state["fpgaVersion"], 1);
    // Only the SetFPGAVersion row reaches that request, and it fails there, so the version stays
    // 1. Every other failure stops the run before the request is made.
    EXPECT_EQ(state["requests"]["sel:SetFPGAVersion"], std::string(row.name) == "SetFPGAVersion fails" ? 1 : 0);
    router_.reset();
  }
}

// A player error partway through the image must still end the download and leave the FPGA running.
TEST_F(FirmwareUpdaterTest, PlayerErrorStillEndsTheDownload) {
  StartRouter();
  WriteImage({XSTATE, 1, XSTATE, 16});
  EXPECT_EQ(RunUpdate(), Outcome::Failed);
  const auto state = router_->State();
  EXPECT_EQ(state["firmwareDownloading"], false);
  EXPECT_EQ(state["fpgaRunning"], true);
  // The clocks given before the error reach the router.
  EXPECT_EQ(state["firmwareStream"]["samples"], 7);
}

// An XWAIT whose wait state is no TAP state waits where the TAP is and the
// run goes on: the router receives the second instruction as well.
TEST_F(FirmwareUpdaterTest, WaitInAStateAbove15IsPassedOverAndTheRunGoesOn) {
  StartRouter();
  WriteImage({XRUNTEST, 0, 0, 0, 3, XSIR, 8, 0x09, XWAIT, 20, 1, 0, 0, 0, 4, XSIR, 8, 0x0B});
  EXPECT_EQ(RunUpdate(), Outcome::Updated);
  EXPECT_EQ(alerts_.shown, (std::vector<Alert>{kAskAlert, kUpdatedAlert}));
  const auto state = router_->State();
  EXPECT_EQ(state["fpgaVersion"], 2);
  const auto& decoded = state["firmwareStream"];
  // Reset 6; each XSIR: to Shift-IR, 8 bits, Update-IR and Run-Test/Idle,
  // 3 of wait (18 from Test-Logic-Reset, 17 from Run-Test/Idle); the wait 4.
  EXPECT_EQ(decoded["samples"], 6 + 18 + 4 + 17);
  EXPECT_EQ(decoded["tapStateName"], "Run-Test/Idle");
  std::vector<std::pair<int, std::string>> instructions;
  for (const auto& value : decoded["instructions"]) instructions.emplace_back(value["bits"], value["value"]);
  // Both instructions arrive as 8 bits, in the order the image gives them.
  EXPECT_EQ(instructions, (std::vector<std::pair<int, std::string>>{{8, "09"}, {8, "0B"}}));
  // The image shifts no DR, so the router decodes no data values.
  EXPECT_TRUE(decoded["data"].empty());
}

// A missing image fails after the question but before any download.
TEST_F(FirmwareUpdaterTest, MissingImageOrBufferFailsBeforeTheDownload) {
  StartRouter();
  std::filesystem::remove(imagePath_);
  EXPECT_EQ(RunUpdate(), Outcome::Failed);
  EXPECT_EQ(alerts_.shown, (std::vector<Alert>{kAskAlert, kErrorAlert}));

  WriteImage(MakeFirmwareImage());
  alerts_.shown.clear();
  VexaPortInstance instance;
  // An allocator that returns an empty pointer makes the buffer allocation fail.
  FirmwareController controller(instance, alerts_, progress_, imagePath_,
                                [](size_t) { return std::unique_ptr<uint8_t[]>(); });
  EXPECT_EQ(controller.Run(), Outcome::Failed);
  EXPECT_EQ(alerts_.shown, (std::vector<Alert>{kAskAlert, kErrorAlert}));
  // Router state builds up across both runs, so this 0 shows that neither failure began a
  // download.
  EXPECT_EQ(router_->State()["requests"]["sel:BeginFirmwareDownload"], 0);
}

TEST(FirmwareResourcesTest, BuiltImageIsTheGeneratedOneBesideTheProgram) {
  const char* binDir = std::getenv("VEXAPORT_BIN_DIR");
  if (binDir == nullptr) GTEST_SKIP() << "VEXAPORT_BIN_DIR is not set";
  const auto path = FirmwareImagePath(binDir);
  EXPECT_EQ(path, std::filesystem::path(binDir) / "resources" / "Data1.bin");
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, MakeFirmwareImage());
}

// The real alert box: texts, buttons, and which button counts as yes.
TEST(QtUpdaterViewsTest, AlertShowsTitleMessageAndButtons) {
  // The zero-time timer is queued before Show and fires inside the modal box's event loop. It
  // reads the active box and clicks "Yes" when chooseDefault is true, and otherwise the first
  // button that is not "Yes". Show must return true only for "Yes".
  testing::TestApplication();
  for (const bool chooseDefault : {true, false}) {
    QString text;
    QString informative;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      text = box->text();
      informative = box->informativeText();
      icon = box->icon();
      for (QAbstractButton* button : box->buttons()) buttons << button->text();
      for (QAbstractButton* button : box->buttons()) {
        if ((button->text() == "Yes") == chooseDefault) {
          button->click();
          break;
        }
      }
    });
    QtAlertPanel panel;
    EXPECT_EQ(panel.Show(AlertPanel::Style::Critical, kAskAlert.title, "Details", "Yes", "No"), chooseDefault);
    EXPECT_EQ(text.toStdString(), kAskAlert.title);
    EXPECT_EQ(informative, "Details");
    EXPECT_EQ(icon, QMessageBox::Critical);
    // Sorted so the check does not depend on the order in which the box lays out its buttons.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"No", "Yes"}));
  }
}

// A long message under a short title is not squeezed into a narrow column:
// the box takes the width of its texts (up to about 90 characters), so the
// message of "Firmware Current" takes at most two lines.
TEST(QtUpdaterViewsTest, AlertIsAsWideAsItsText) {
  testing::TestApplication();
  for (const Alert& alert : {kCurrentAlert, kNoRouterAlert, kErrorAlert, kUpdatedAlert}) {
    SCOPED_TRACE(alert.title);
    int titleLines = 0;
    int messageLines = 0;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_NE(box, nullptr);
      // Measures every label in the box. Text wrapped at the label's content width gives a height,
      // and height divided by line spacing gives the line count; e.g. 34 pixels at a 17-pixel
      // spacing is 2 lines.
      for (QLabel* label : box->findChildren<QLabel*>()) {
        // The lines the label breaks its text into at its width.
        const QRect text = label->fontMetrics().boundingRect(QRect(0, 0, label->contentsRect().width(), 10000),
                                                             Qt::TextWordWrap, label->text());
        const int lines = text.height() / label->fontMetrics().lineSpacing();
        if (label->text() == QString::fromStdString(alert.title)) titleLines = lines;
        // Alerts with no message are skipped so that an empty label is not taken for the message.
        if (!alert.message.empty() && label->text() == QString::fromStdString(alert.message)) messageLines = lines;
      }
      // Clicking the default button closes the box, so Show returns and the loop can go on.
      box->defaultButton()->click();
    });
    QtAlertPanel panel;
    panel.Show(alert.style, alert.title, alert.message, alert.defaultButton, alert.alternateButton);
    EXPECT_EQ(titleLines, 1);
    if (!alert.message.empty()) {
      EXPECT_GE(messageLines, 1);
      EXPECT_LE(messageLines, 2);
    }
  }
}

TEST(QtUpdaterViewsTest, ProgressWindowOpensInTheMiddleOfTheScreenAndSetsItsBar) {
  testing::TestApplication();
  QtProgressWindow window;
  window.Present();
  EXPECT_TRUE(window.isVisible());
  // The available geometry leaves out space the platform reserves, so the window is centred in
  // what is left.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // As far from the screen's left as from its right, and the same from top
  // and bottom (give or take a pixel of rounding).
  const QRect frame = window.frameGeometry();
  EXPECT_NEAR(frame.left() - screen.left(), screen.right() - frame.right(), 1);
  EXPECT_NEAR(frame.top() - screen.top(), screen.bottom() - frame.bottom(), 1);
  window.SetValue(42);
  auto* bar = window.findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  // The percent goes straight to a bar whose maximum is 100.
  EXPECT_EQ(bar->value(), 42);
  EXPECT_EQ(bar->maximum(), 100);
}

}  // namespace
}  // namespace vexaport
