#include "platform/devices/cpu_latency.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/devices/system_clock.h"

namespace {

std::string temp_dir() {
  char dir[] = "/tmp/cpu_latency_test.XXXXXX";
  return mkdtemp(dir) != nullptr ? dir : "";
}

// The values written so far, where a regular file stands in for the device.
std::vector<int32_t> written(const std::string& path) {
  std::vector<int32_t> out;
  int fd = open(path.c_str(), O_RDONLY);
  int32_t v;
  while (fd >= 0 && read(fd, &v, sizeof v) == static_cast<ssize_t>(sizeof v)) out.push_back(v);
  if (fd >= 0) close(fd);
  return out;
}

// Each send asks for 0 as it starts and lifts the constraint as it ends; between sends and
// before the first nothing is constrained.
TEST(CpuLatency, HeldOnlyWhileASendIsTimed) {
  const std::string dir = temp_dir();
  const std::string path = dir + "/cpu_dma_latency";
  close(open(path.c_str(), O_WRONLY | O_CREAT, 0600));
  SystemClock clock;
  clock.keep_cpus_awake_while_sending(path.c_str());
  EXPECT_EQ(clock.idle_cpus_description(), "kept awake (" + path + ")");
  EXPECT_TRUE(written(path).empty());
  clock.sending_started();
  EXPECT_EQ(written(path), (std::vector<int32_t>{0}));
  clock.sending_ended();
  clock.sending_started();
  clock.sending_ended();
  EXPECT_EQ(written(path), (std::vector<int32_t>{0, CPU_LATENCY_ANY, 0, CPU_LATENCY_ANY}));
  unlink(path.c_str());
  rmdir(dir.c_str());
}

TEST(CpuLatency, WithoutTheFileSendsAreTimedAsBefore) {
  SystemClock clock;
  EXPECT_EQ(clock.idle_cpus_description(), "may sleep") << "not asked for";
  clock.keep_cpus_awake_while_sending("/nonexistent/cpu_dma_latency");
  EXPECT_EQ(clock.idle_cpus_description(), "may sleep (/nonexistent/cpu_dma_latency: No such file or directory)");
  clock.sending_started();
  clock.sending_ended();
}

// The kernel's own file, where we may write it: reading it gives the constraint in force, which
// is 0 while our request asks 0, whatever other programs ask.
TEST(CpuLatency, TheKernelHoldsTheRequest) {
  CpuLatencyRequest request;
  if (!open_cpu_latency_request(request, CPU_LATENCY_DEVICE)) GTEST_SKIP() << request.error;
  set_cpu_latency(request, 0);
  int fd = open(CPU_LATENCY_DEVICE, O_RDONLY);
  ASSERT_GE(fd, 0);
  int32_t in_force = -2;
  ASSERT_EQ(read(fd, &in_force, sizeof in_force), static_cast<ssize_t>(sizeof in_force));
  close(fd);
  EXPECT_EQ(in_force, 0);
  set_cpu_latency(request, CPU_LATENCY_ANY);
}

}  // namespace
