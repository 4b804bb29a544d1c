#include "platform/devices/cpu_latency.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

CpuLatencyRequest::~CpuLatencyRequest() {
  if (fd >= 0) close(fd);
}

bool open_cpu_latency_request(CpuLatencyRequest& request, const char* path) {
  if (request.fd >= 0) close(request.fd);
  request.fd = open(path, O_WRONLY | O_CLOEXEC);
  if (request.fd < 0) request.error = std::string(path) + ": " + std::strerror(errno);
  return request.fd >= 0;
}

void set_cpu_latency(CpuLatencyRequest& request, int32_t us) {
  if (request.fd < 0) return;
  // The kernel takes the value as 4 bytes in the machine's order. A failed write leaves the
  // request as it was: the keying is timed all the same, only less surely.
  ssize_t written = write(request.fd, &us, sizeof us);
  (void)written;
}
