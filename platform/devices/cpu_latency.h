// A request to the kernel's CPU latency QoS (/dev/cpu_dma_latency): while it asks 0, no CPU
// goes into an idle state it must be woken from; an idle CPU polls. A halted CPU of a virtual
// machine may wait milliseconds for the host to run it again when its timer fires, far longer
// than any spin before a key edge covers. The kernel drops the request when the file is
// closed, so it never outlives the process, however that ends.
#pragma once

#include <cstdint>
#include <string>

constexpr const char* CPU_LATENCY_DEVICE = "/dev/cpu_dma_latency";

struct CpuLatencyRequest {
  int fd = -1;
  std::string error;  // why it could not be opened
  CpuLatencyRequest() = default;
  ~CpuLatencyRequest();
  CpuLatencyRequest(const CpuLatencyRequest&) = delete;
  CpuLatencyRequest& operator=(const CpuLatencyRequest&) = delete;
};

// Opens a request that constrains nothing yet. False, with the reason in `error`, where the
// file cannot be opened for writing (by default only root may).
bool open_cpu_latency_request(CpuLatencyRequest& request, const char* path);
// Idle CPUs must wake within `us` microseconds; CPU_LATENCY_ANY lifts the constraint.
void set_cpu_latency(CpuLatencyRequest& request, int32_t us);
constexpr int32_t CPU_LATENCY_ANY = -1;
