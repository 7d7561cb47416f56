// How long the control client takes to show a whole new router state: the
// Main Router handling one AllChanged (all 39 lists rebuilt from the model
// and their routes selected, every label, arrow and lock button set), beside
// the 16.7 ms of one display frame at 60 Hz. Goal: at most a quarter of a
// frame. Also timed: the same with the repaint it causes while the view is
// on screen, and all three views together, as the controller runs them.
//
//   build/<preset>/bin/client_all_changed_bench [rounds]
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>

#include "client/core/router_model.h"
#include "client/ui/dlg_personal_router.h"
#include "client/ui/dlg_simple_router.h"
#include "client/ui/teamstead_vexaport_dlg.h"

namespace {

using vexaport::ChangeCode;
using vexaport::CRouterModel;
using vexaport::PortKind;
using Clock = std::chrono::steady_clock;

constexpr double kDisplayFrameMs = 1000.0 / 60.0;
constexpr double kGoalShareOfFrame = 0.25;
constexpr int kDefaultRounds = 400;
constexpr int kWarmUpRounds = 20;
constexpr int kFrames = 24;  // frames the server offers

// A router as a studio has it: labels of working length, routes through
// the processing units, deck ports, a frame on the keyer, some locks.
void FillModel(CRouterModel& model) {
  model.SetDevicePresent(true);
  for (int32_t i = 0; i < vexaport::kPortsPerKind; ++i) {
    const std::u16string n = std::u16string(u"0") + static_cast<char16_t>(u'0' + i % 10);
    model.SetPortLabel(PortKind::Input, i, u"Camera " + n + u" studio floor", true);
    model.SetPortLabel(PortKind::VideoOutput, i, u"Edit suite " + n, true);
    model.SetPortLabel(PortKind::MonitoringOutput, i, u"Monitor wall " + n, true);
    model.SetPortLabel(PortKind::SerialPort, i, u"Deck " + n, true);
    model.SetSerialDirection(i, i % 3 == 0 ? vexaport::kDirectionSlave : vexaport::kDirectionControl, true);
    model.SetPortRoute(PortKind::VideoOutput, i, i % 4 == 0 ? PortKind::ProcessingUnit : PortKind::Input,
                       i % 4 == 0 ? 1 : (i + 3) % 12, u"", true);
    model.SetPortRoute(PortKind::MonitoringOutput, i, PortKind::Input, 11 - i, u"", true);
    model.SetPortRoute(PortKind::SerialPort, i, PortKind::SerialPort, i % 3 == 0 ? i + 1 : -1, u"", true);
    model.SetPortLock(PortKind::VideoOutput, i,
                      i % 5 == 0 ? vexaport::LockState::LockedElsewhere : vexaport::LockState::Unlocked, true);
  }
  for (int32_t frame = 0; frame < kFrames; ++frame) {
    model.SetPortLabel(PortKind::Frame, frame, u"Lower third " + std::u16string(1, static_cast<char16_t>(u'A' + frame)),
                       true);
  }
  model.SetPortRoute(PortKind::FrameBuffer, 0, PortKind::Frame, 0, u"Lower third C", true);
}

struct Timing {
  double medianMs;
  double p95Ms;
  double bestMs;
};

Timing Measure(int rounds, const std::function<void()>& run) {
  for (int round = 0; round < kWarmUpRounds; ++round) run();
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(rounds));
  for (int round = 0; round < rounds; ++round) {
    const Clock::time_point start = Clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return Timing{ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.front()};
}

void Print(const char* what, const Timing& timing) {
  std::printf("%-58s median %6.3f ms  p95 %6.3f ms  best %6.3f ms  = %5.1f %% of a frame\n", what, timing.medianMs,
              timing.p95Ms, timing.bestMs, 100.0 * timing.medianMs / kDisplayFrameMs);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;

  CRouterModel model(nullptr, std::nullopt);
  FillModel(model);
  vexaport::CTeamsteadVexaportDlg mainRouter(model);
  vexaport::CDlgPersonalRouter personalRouter(model, std::nullopt);
  vexaport::CDlgSimpleRouter simpleRouter(model, std::nullopt);

  std::printf("One display frame: %.1f ms. Goal: the Main Router's AllChanged in at most %.1f ms (a quarter).\n",
              kDisplayFrameMs, kDisplayFrameMs * kGoalShareOfFrame);
  std::printf("%d rounds each.\n\n", rounds);

  const Timing hidden = Measure(rounds, [&] { mainRouter.UpdateFromModel(ChangeCode::AllChanged); });
  Print("Main Router, AllChanged (39 lists rebuilt and selected)", hidden);

  mainRouter.show();
  QApplication::processEvents();
  const Timing shown = Measure(rounds, [&] {
    mainRouter.UpdateFromModel(ChangeCode::AllChanged);
    mainRouter.repaint();
  });
  Print("Main Router on screen, AllChanged and the repaint", shown);
  mainRouter.hide();

  const Timing all = Measure(rounds, [&] {
    mainRouter.UpdateFromModel(ChangeCode::AllChanged);
    personalRouter.UpdateFromModel(ChangeCode::AllChanged);
    simpleRouter.UpdateFromModel(ChangeCode::AllChanged);
  });
  Print("All three views, AllChanged (what the controller runs)", all);

  const bool met = hidden.medianMs <= kDisplayFrameMs * kGoalShareOfFrame;
  std::printf("\nGoal %s: %.3f ms against %.1f ms.\n", met ? "met" : "NOT met", hidden.medianMs,
              kDisplayFrameMs * kGoalShareOfFrame);
  return 0;
}
