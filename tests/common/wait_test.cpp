/*
 * Exercises the waiting primitives: events with manual or automatic reset, WaitForAny over an
 * array of WaitItem entries, a WaitSet built once over such an array, and a one-shot
 * WaitableTimer. Waits return the index of the item they serve or kWaitTimeout, and a 0 ms timeout
 * polls. When several items are ready the earliest in the list is served. Auto-reset events, edge
 * items and a fired timer are consumed by the wait that serves them.
 */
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

  // Only wake starts set, so index 1 is served; setting other does not change the answer while
  // wake stays set.
  EXPECT_EQ(WaitForAny(items, 0), 1);
  other.Set();
  EXPECT_EQ(WaitForAny(items, 0), 1);  // still wake: it comes first
  exit.Set();
  EXPECT_EQ(WaitForAny(items, 0), 0);
  exit.Clear();
  wake.Clear();
  // With the first two cleared, other at index 2 is served and, being auto-reset, cleared by that
  // wait, so the next poll times out.
  EXPECT_EQ(WaitForAny(items, 0), 2);
  EXPECT_EQ(WaitForAny(items, 0), kWaitTimeout) << "an auto-reset event wakes one wait only";
}

TEST(WaitForAny, ManualEventsStaySetAndSocketsReportTheirEvents) {
  Event manual(Event::Reset::Manual, false);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // A WaitItem can wrap a raw descriptor with poll flags; end 0 of the pair becomes readable once
  // end 1 is written.
  const std::array items{manual.Item(), WaitItem{pair[0], POLLIN}};
  manual.Set();
  EXPECT_EQ(WaitForAny(items, 0), 0);
  EXPECT_TRUE(manual.IsSet());
  manual.Clear();
  EXPECT_FALSE(manual.IsSet());

  ASSERT_EQ(::write(pair[1], "x", 1), 1);
  short revents = 0;
  // The optional out parameter receives the poll events of the served item.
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

TEST(WaitSet, ServesInListOrderAndKeepsEdgesItDidNotServeYet) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Event exit(Event::Reset::Manual, false);
  Event wake(Event::Reset::Manual, true);
  Event broadcast(Event::Reset::Manual, false);
  // Wake and broadcast are listed by descriptor with the trailing flag set, and the checks below
  // treat them as edges, each served once per Set.
  const std::array items{WaitItem{pair[0], POLLIN}, exit.Item(), WaitItem{wake.fd(), POLLIN, false, true},
                         WaitItem{broadcast.fd(), POLLIN, false, true}};
  WaitSet waits(items);
  ASSERT_TRUE(waits.Valid());

  // Data, a set event and two edges at once: the data is served first, and
  // the edges, which epoll reports only once, are still served afterwards.
  ASSERT_EQ(::write(pair[1], "x", 1), 1);
  broadcast.Set();
  short revents = 0;
  EXPECT_EQ(waits.Wait(0, &revents), 0);
  EXPECT_TRUE(revents & POLLIN);
  char byte = 0;
  // Reading the byte drains the socket; without it, index 0 would be served again and hide the
  // other items.
  ASSERT_EQ(::read(pair[0], &byte, 1), 1);
  exit.Set();
  EXPECT_EQ(waits.Wait(0), 1);
  exit.Clear();
  EXPECT_EQ(waits.Wait(0), 2);
  EXPECT_EQ(waits.Wait(0), 3);
  // An edge is served once however long the event stays set; a new Set is a new edge.
  EXPECT_EQ(waits.Wait(0), kWaitTimeout);
  EXPECT_TRUE(wake.IsSet());
  // Wake never stopped being set, yet only this fresh Set makes it ready again.
  wake.Set();
  EXPECT_EQ(waits.Wait(0), 2);

  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    broadcast.Set();
  });
  // A Set from another thread ends a blocking wait early, well inside the 5000 ms limit.
  EXPECT_EQ(waits.Wait(5000), 3);
  setter.join();
  EXPECT_EQ(waits.Wait(30), kWaitTimeout);
  ::close(pair[0]);
  ::close(pair[1]);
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
  // A served timer is disarmed and stays quiet, and Cancel likewise stops a pending shot before it
  // fires.
  EXPECT_EQ(WaitForAny(items, 50), kWaitTimeout) << "one shot, cleared by the wait";
  ASSERT_TRUE(timer.ArmOnce(std::chrono::milliseconds(10)));
  ASSERT_TRUE(timer.Cancel());
  EXPECT_EQ(WaitForAny(items, 50), kWaitTimeout);
}

}  // namespace
}  // namespace vexaport
