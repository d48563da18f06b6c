/*
 * Moves running session cores in and out of a mutex-guarded list. A core has one owner at a time:
 * take removes it from the list, and keep accepts it back only when no other reference exists.
 */
#include "net/curl_core_pool.h"

#include <utility>

namespace zebnet::net::curl {

std::shared_ptr<SessionCore> CorePool::take(const CoreSettings& settings, const ShareKey& key) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The one kept last first: its connections are the likeliest still open.
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
    const std::shared_ptr<SessionCore>& core = *it;
    if (!servesAlike(core->settings(), settings) || core->soleShareKey() != key) continue;
    std::shared_ptr<SessionCore> taken = core;
    // base() of a reverse iterator points one element further on, hence the next. The copy above
    // must come first, as core refers into the vector.
    kept_.erase(std::next(it).base());
    return taken;
  }
  return nullptr;
}

void CorePool::keep(std::shared_ptr<SessionCore> core) {
  if (!core) return;
  // The caller's reference was moved in, so a count above 1 means someone else still holds the
  // core.
  if (!core->running() || !core->soleShareKey() || core.use_count() != 1) {
    core->stop();
    return;
  }
  std::shared_ptr<SessionCore> dropped;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (kept_.size() >= kMaxKept) {
      dropped = std::move(kept_.front());
      kept_.erase(kept_.begin());
    }
    kept_.push_back(std::move(core));
  }
  // Outside the lock: ending a core joins its threads.
  if (dropped) dropped->stop();
}

size_t CorePool::size() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return kept_.size();
}

CorePool& processCorePool() {
  static CorePool pool;
  return pool;
}

}  // namespace zebnet::net::curl
