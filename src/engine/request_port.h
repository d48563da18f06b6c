// How a part asks the run for a request: the run's request issuing
// (engine/server_choice.cpp), seen by the parts that need nothing else of it.
#pragma once

#include <cstdint>

namespace zebnet::engine {

class RequestPort {
 public:
  // Issues a request for `segment` on `slot` from the mirror the choice
  // falls on; false when none could be issued.
  [[nodiscard]] virtual bool issueRequest(uint32_t slot, uint32_t segment) = 0;

 protected:
  ~RequestPort() = default;
};

}  // namespace zebnet::engine
