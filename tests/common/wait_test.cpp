#include "common/wait.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <thread>

namespace vexaport {
namespace {

TEST(WaitForAny, ServesTheEarliestReadyItemFirst) {
  Event exit(Event::Reset::Manual, false);
  Event wake(Event::Reset::Manual, true);
  Event other(Event::Reset::Auto, false);
  const std::array items{exit.Item(), wake.Item(), other.Item()};

  EXPECT_EQ(WaitForAny(items, 0), 1);
  other.Set();
  EXPECT_EQ(WaitForAny(items, 0), 1);  // still wake: it comes first
  exit.Set();
  EXPECT_EQ(WaitForAny(items, 0), 0);
  exit.Clear();
  wake.Clear();
  EXPECT_EQ(WaitForAny(items, 0), 2);
  EXPECT_EQ(WaitForAny(items, 0), kWaitTimeout) << "an auto-reset event wakes one wait only";
}

TEST(WaitForAny, ManualEventsStaySetAndSocketsReportTheirEvents) {
  Event manual(Event::Reset::Manual, false);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::array items{manual.Item(), WaitItem{pair[0], POLLIN}};
  manual.Set();
  EXPECT_EQ(WaitForAny(items, 0), 0);
  EXPECT_TRUE(manual.IsSet());
  manual.Clear();
  EXPECT_FALSE(manual.IsSet());

  ASSERT_EQ(::write(pair[1], "x", 1), 1);
  short revents = 0;
  EXPECT_EQ(WaitForAny(items, 100, &revents), 1);
  EXPECT_TRUE(revents & POLLIN);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(WaitForAny, WakesWhenAnotherThreadSetsAnEvent) {
  Event event(Event::Reset::Auto, false);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.Set();
  });
  EXPECT_TRUE(event.Wait(5000));
  setter.join();
  EXPECT_FALSE(event.Wait(0));
}

TEST(WaitableTimer, FiresOnceAfterItsDelay) {
  WaitableTimer timer;
  EXPECT_FALSE(timer.IsArmed());
  ASSERT_TRUE(timer.ArmOnce(std::chrono::milliseconds(30)));
  EXPECT_TRUE(timer.IsArmed());
  const std::array items{timer.Item()};
  EXPECT_EQ(WaitForAny(items, 0), kWaitTimeout);
  EXPECT_EQ(WaitForAny(items, 5000), 0);
  EXPECT_FALSE(timer.IsArmed());
  EXPECT_EQ(WaitForAny(items, 50), kWaitTimeout) << "one shot, cleared by the wait";
  ASSERT_TRUE(timer.ArmOnce(std::chrono::milliseconds(10)));
  ASSERT_TRUE(timer.Cancel());
  EXPECT_EQ(WaitForAny(items, 50), kWaitTimeout);
}

}  // namespace
}  // namespace vexaport
