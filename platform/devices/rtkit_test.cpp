#include "platform/devices/rtkit.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Points the system bus address at `address` for one test.
struct SystemBusAddress {
  std::string old;
  bool had = false;
  explicit SystemBusAddress(const std::string& address) {
    const char* saved = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    had = saved != nullptr;
    if (had) old = saved;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SystemBusAddress() {
    if (had)
      setenv("DBUS_SYSTEM_BUS_ADDRESS", old.c_str(), 1);
    else
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
};

// rtkit refuses a hard limit above its maximum (an unlimited one too); a lower limit the user
// chose must not be raised, and the soft limit never ends above the hard.
TEST(Rtkit, RttimeLimitIsLoweredToWhatRtkitAcceptsAndNeverRaised) {
  const rlim_t inf = RLIM_INFINITY;
  struct Case {
    rlim_t soft, hard, usec_max, want_soft, want_hard;
  } cases[] = {
      {inf, inf, 200000, 200000, 200000},
      {50000, inf, 200000, 50000, 200000},
      {inf, 100000, 200000, 100000, 100000},
      {300000, 300000, 200000, 200000, 200000},
      {200000, 200000, 200000, 200000, 200000},
      {0, 0, 200000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.soft) + "/" + std::to_string(c.hard) + " max " + std::to_string(c.usec_max));
    rlimit got = rttime_limit_for_rtkit(rlimit{c.soft, c.hard}, c.usec_max);
    EXPECT_EQ(got.rlim_cur, c.want_soft);
    EXPECT_EQ(got.rlim_max, c.want_hard);
  }
}

// At most RTKIT_REQUESTS_PER_WINDOW in a window, counted from its first request; a new window
// starts RTKIT_WINDOW_S after that, never sooner.
TEST(Rtkit, RequestsAreRationedPerWindow) {
  RtkitBus rtkit;
  const uint64_t start = 1000;
  for (int i = 0; i < RTKIT_REQUESTS_PER_WINDOW; ++i) EXPECT_TRUE(take_rtkit_request(rtkit, start + i % 2));
  EXPECT_FALSE(take_rtkit_request(rtkit, start + 1));
  EXPECT_FALSE(take_rtkit_request(rtkit, start + RTKIT_WINDOW_S - 1));
  EXPECT_TRUE(take_rtkit_request(rtkit, start + RTKIT_WINDOW_S));
  for (int i = 1; i < RTKIT_REQUESTS_PER_WINDOW; ++i) EXPECT_TRUE(take_rtkit_request(rtkit, start + RTKIT_WINDOW_S + 5));
  EXPECT_FALSE(take_rtkit_request(rtkit, start + 2 * RTKIT_WINDOW_S - 1));
}

// No system bus: nothing granted, the limits untouched, and the bus never tried again, so a
// send does not wait for it.
TEST(Rtkit, WithoutABusNothingIsGrantedNorAskedAgain) {
  SystemBusAddress address("unix:path=/nonexistent/trovik-test/bus");
  rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &before), 0);
  RtkitBus rtkit;
  EXPECT_EQ(rtkit_make_thread_real_time(rtkit, gettid(), 10), 0);
  EXPECT_TRUE(rtkit.failed);
  rlimit after;
  ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_cur);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
}

// A bus that takes the connection and never answers (a hung daemon): the request gives up
// after its short timeout instead of sd-bus's 90 s for the authentication, and marks the bus
// failed. Without the bound this test runs into CTest's timeout.
TEST(Rtkit, ABusThatNeverAnswersIsGivenUpQuickly) {
  char dir[] = "/tmp/trovik-rtkit.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/bus";
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);  // connections wait in the backlog, never accepted
  {
    SystemBusAddress address("unix:path=" + path);
    RtkitBus rtkit;
    EXPECT_EQ(rtkit_make_thread_real_time(rtkit, gettid(), 10), 0);
    EXPECT_TRUE(rtkit.failed);
  }
  close(listener);
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
