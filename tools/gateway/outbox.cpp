#include "outbox.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace gateway {

void Outbox::Add(OutgoingMessage message) {
  if (addsSinceSearch_ >= 0) ++addsSinceSearch_;
  queue_.push_back(std::move(message));
  if (queue_.size() <= capacity_ || MakeRoom()) return;
  queue_.pop_back();
  ++dropped_;
}

// Keeps the newest message of each retained topic, and every message that
// is not retained, in their order. An awaited message that a newer one
// replaces passes its wait on to that one.
bool Outbox::MakeRoom() {
  if (addsSinceSearch_ >= 0 && addsSinceSearch_ < long(capacity_ / 4))
    return false;
  addsSinceSearch_ = 0;
  std::unordered_set<std::string> newer, awaited;
  std::deque<OutgoingMessage> kept;
  for (auto m = queue_.rbegin(); m != queue_.rend(); ++m) {
    if (m->retain && !newer.insert(m->topic).second) {
      if (m->awaited) awaited.insert(m->topic);
      ++replaced_;
      continue;
    }
    kept.push_front(std::move(*m));
  }
  for (OutgoingMessage& m : kept)
    if (m.retain && awaited.count(m.topic) != 0) m.awaited = true;
  queue_.swap(kept);
  return queue_.size() <= capacity_;
}

void Outbox::TakeFront(std::size_t most, std::vector<OutgoingMessage>* out) {
  const std::size_t n = std::min(most, queue_.size());
  std::move(queue_.begin(), queue_.begin() + std::ptrdiff_t(n),
            std::back_inserter(*out));
  queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(n));
}

}  // namespace gateway
