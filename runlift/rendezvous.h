// A hand-over point between two threads with no buffer: the sender waits
// until the receiver has taken the value, so when send() returns the other
// side is known to have it. The receiver only ever polls.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace runlift {

template <class T>
class Rendezvous {
 public:
  Rendezvous() = default;
  Rendezvous(const Rendezvous&) = delete;
  Rendezvous& operator=(const Rendezvous&) = delete;

  // Offers `value` and blocks until try_receive() has taken it, or the
  // receiver has gone (close()); true when it was taken. Senders that come
  // while a value is on offer wait their turn.
  bool send(T value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !offered_.has_value() || closed_; });
    if (closed_) return false;
    offered_ = std::move(value);
    taken_ = false;
    changed_.wait(lock, [this] { return taken_ || closed_; });
    bool taken = taken_;
    offered_.reset();
    changed_.notify_all();
    return taken;
  }

  // Called by a receiver that will take nothing more: a sender waiting now
  // or later returns at once.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  // True while a sender's value waits to be taken: a test can hold the
  // receiver back until then.
  bool has_offer() {
    std::lock_guard lock(mutex_);
    return offered_.has_value() && !taken_;
  }

  // The value a sender is offering, taken without waiting (which releases
  // that sender), or nothing when no sender is waiting.
  std::optional<T> try_receive() {
    std::lock_guard lock(mutex_);
    if (!offered_.has_value() || taken_) return std::nullopt;
    taken_ = true;
    T value = std::move(*offered_);
    changed_.notify_all();
    return value;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> offered_;  // set from the start of a send to its end
  bool taken_ = false;
  bool closed_ = false;
};

}  // namespace runlift
