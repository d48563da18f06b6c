// The figures of a job's runs, and the summary that ends every run's message.
#include "engine/figures.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "diag/run_summary.h"

namespace zebnet::engine {

void Figures::startRun(uint32_t tenths) noexcept {
  ++runsStarted_;
  md5Computed_ = 0;
  startTick_ = tenths;
  firstDataTick_ = tenths;
  sessionBytes_ = 0;
}

void Figures::beginMd5() noexcept {
  std::memset(fileMd5_, 0, sizeof fileMd5_);
  md5Computed_ = 1;
}

void Figures::setMd5(const uint8_t (&md5)[16]) noexcept {
  std::memcpy(fileMd5_, md5, sizeof fileMd5_);
}

bool Figures::md5Equals(const uint8_t (&expected)[16]) const noexcept {
  return std::memcmp(fileMd5_, expected, sizeof fileMd5_) == 0;
}

uint32_t Figures::takenMd5(uint8_t* out) const noexcept {
  const uint32_t computed = md5Computed_;
  if (computed == 0) return 0;
  if (out != nullptr) std::memcpy(out, fileMd5_, sizeof fileMd5_);
  return computed;
}

void Figures::appendRunSummary(JobStatus& status, const Mirrors& servers, uint32_t seconds,
                               bool singleStream, uint32_t connectionsAsked,
                               uint32_t busySlots) const {
  diag::RunFigures run;
  run.singleStream = singleStream ? 1 : 0;
  run.firstResponseTenths = firstDataTick_ - startTick_;
  run.seconds = seconds;
  // Rates above 4 GiB/s cannot occur; the low 32 bits are printed.
  run.rate = static_cast<uint32_t>(sessionBytes_ / seconds);
  run.currentSpeed = status.currentSpeed;
  run.connectionsAsked = connectionsAsked;
  run.busySlots = busySlots;
  run.servers = static_cast<int>(servers.count());

  diag::ServerFigures figures[kMaxServers];
  const uint32_t count = std::min(servers.count(), kMaxServers);
  for (uint32_t i = 0; i < count; ++i) {
    const ServerEntry& server = servers[i];
    figures[i] = diag::ServerFigures{server.failures(),
                                     server.lastError(),
                                     static_cast<int64_t>(server.bytes()),
                                     server.httpStatus(),
                                     static_cast<int>(server.badLength()),
                                     static_cast<int>(server.noRanges())};
  }
  status.withMessage([&](char* text, size_t capacity) {
    diag::appendRunSummary(text, capacity, run, std::span(figures, count));
  });
}

}  // namespace zebnet::engine
