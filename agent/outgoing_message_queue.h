// A connection's queue of outgoing messages that the writer has not taken
// yet, with the trimming that keeps a slow page from falling ever further
// behind a video stream. Not locked: its owner serialises access.
#pragma once

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

namespace kovra {
namespace agent {

template <typename Message>
class outgoing_message_queue {
 public:
  void push(Message message, size_t payload_bytes) {
    entries_.push_back(entry{std::move(message), payload_bytes});
    queued_bytes_ += payload_bytes;
  }

  // Streams are sent in groups of n messages (a video frame is a header and
  // three planes) and this runs just before a new group's first message is
  // queued, so the queue is the unsent rest of a group the writer has already
  // started (c mod n messages, at the front) followed by whole stale groups.
  // The whole groups are dropped and the started one is kept: dropping the
  // rest of a group whose first messages are already on the wire would make
  // the page pair one frame's header with another frame's planes. Returns the
  // number of messages removed, a multiple of n.
  int clear_send_queue(int n) {
    if (n <= 0) return 0;
    const size_t group = static_cast<size_t>(n);
    const size_t keep = entries_.size() % group;
    const size_t removed = entries_.size() - keep;
    if (removed == 0) return 0;
    for (size_t i = keep; i < entries_.size(); ++i) queued_bytes_ -= entries_[i].bytes;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(keep), entries_.end());
    return static_cast<int>(removed);
  }

  // The writer takes everything queued, oldest first.
  std::vector<Message> take_all() {
    std::vector<Message> out;
    out.reserve(entries_.size());
    for (auto& e : entries_) out.push_back(std::move(e.message));
    clear();
    return out;
  }

  void clear() {
    entries_.clear();
    queued_bytes_ = 0;
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  size_t queued_bytes() const { return queued_bytes_; }
  // Oldest first; for inspection.
  const Message& at(size_t i) const { return entries_.at(i).message; }

 private:
  struct entry {
    Message message;
    size_t bytes;
  };
  std::deque<entry> entries_;
  size_t queued_bytes_ = 0;
};

}  // namespace agent
}  // namespace kovra
