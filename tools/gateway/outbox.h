// The messages the exchange loop has queued for the broker and the network
// thread has not yet taken: bounded, so that a broker that stops reading
// (or is away) costs a bounded amount of memory, however long it lasts.
//
// Messages leave in the order they came. When the queue is full, what
// matters of a retained topic is its newest message: older retained
// messages of a topic that has a newer one queued (the new message
// included) are given up first (replaced), then, if that freed no room,
// the new message itself (dropped). Both are counted. A store that keeps value
// changes while the broker is away takes them before they reach the outbox, or
// where it gives them up (MakeRoom).
#ifndef ZUMIK_TOOLS_GATEWAY_OUTBOX_H
#define ZUMIK_TOOLS_GATEWAY_OUTBOX_H

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace gateway {

// What MQTT 5 adds to a message the gateway sends; over 3.1.1 nothing.
struct MessageProperties {
  std::string correlation;  // of the request answered; empty: none
  int expiryS = 0;          // message expiry interval; 0: none
};

struct OutgoingMessage {
  std::string topic;
  std::string payload;
  bool retain = false;
  MessageProperties properties;
  // PublishAndWait's: the network thread tells when the broker has it.
  bool awaited = false;
};

class Outbox {
 public:
  explicit Outbox(std::size_t capacity) : capacity_(capacity) {}

  // Queues the message, making room as the header says when full.
  void Add(OutgoingMessage message);
  // Moves at most `most` messages from the front to `out` (appended).
  void TakeFront(std::size_t most, std::vector<OutgoingMessage>* out);
  std::size_t size() const { return queue_.size(); }
  bool empty() const { return queue_.empty(); }
  std::size_t capacity() const { return capacity_; }
  // Messages given up so far: older retained ones a newer one of the
  // same topic replaced, and new ones the full queue had no room for.
  long replaced() const { return replaced_; }
  long dropped() const { return dropped_; }

 private:
  bool MakeRoom();

  std::size_t capacity_;
  std::deque<OutgoingMessage> queue_;
  long replaced_ = 0;
  long dropped_ = 0;
  // Messages added since the queue was last searched for replaced ones:
  // a full queue is searched again only after a quarter of its capacity
  // more, so that a queue of distinct topics is not searched on every
  // message; -1: never searched.
  long addsSinceSearch_ = -1;
};

}  // namespace gateway

#endif  // ZUMIK_TOOLS_GATEWAY_OUTBOX_H
