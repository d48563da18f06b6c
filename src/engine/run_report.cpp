// The run's figures for the summary that ends every run's message.
#include <algorithm>
#include <iterator>

#include "diag/run_summary.h"
#include "engine/run.h"

namespace zebnet {

void engine::Run::appendRunSummary() {
  diag::RunFigures run;
  uint32_t seconds = nowSeconds() - supervision_.times().start;
  if (seconds == 0) seconds = 1;
  run.singleStream = static_cast<int>(singleStream.load());
  run.firstResponseTenths = firstDataTick - startTick;
  run.seconds = seconds;
  // Rates above 4 GiB/s cannot occur; the low 32 bits are printed.
  run.rate = static_cast<uint32_t>(sessionBytes / seconds);
  run.currentSpeed = status.currentSpeed;
  run.connectionsAsked = spec().connectionsAsked;
  run.busySlots = static_cast<uint32_t>(
      std::count_if(std::begin(slots_), std::end(slots_),
                    [](const ConnSlot& slot) { return slot.request != nullptr; }));
  run.servers = static_cast<int>(servers.count());

  diag::ServerFigures figures[kMaxServers];
  const uint32_t count = std::min(servers.count(), kMaxServers);
  for (uint32_t i = 0; i < count; ++i) {
    const ServerEntry& server = servers[i];
    figures[i] = diag::ServerFigures{server.failures,
                                     server.lastError,
                                     static_cast<int64_t>(server.bytes.load()),
                                     server.httpStatus,
                                     static_cast<int>(server.badLength),
                                     static_cast<int>(server.noRanges)};
  }
  status.withMessage([&](char* text, size_t capacity) {
    diag::appendRunSummary(text, capacity, run, std::span(figures, count));
  });
}

}  // namespace zebnet
