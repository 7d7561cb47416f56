// The Qt application a firmware test needs (offscreen), and waiting on its
// event loop.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>

namespace vexaport::testing {

// Makes the process's QApplication on first use, on the offscreen platform.
inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "firmware_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs the event loop until `done()` or `timeoutMs` passed; returns done().
template <typename Predicate>
bool ProcessEventsUntil(Predicate done, int timeoutMs = 5000) {
  TestApplication();
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeoutMs) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

}  // namespace vexaport::testing
