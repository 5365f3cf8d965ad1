#pragma once

// A bounded FIFO between producers and consumers; when full it drops its oldest element, so a
// producer never waits for a consumer, only for the ring's forwarder to take its element.
//
//   auto ring = ring::NewRingChannel<Cycle>(15);
//   ring->In().Send(std::move(cycle));          // Returns once the element is queued.
//   while (auto cycle = ring->Out().TryReceive()) { ... }
//
// Thread-safe: any number of producers and consumers. One forwarder thread per ring, owned by it,
// moves each handed-over element into the queue, discarding the oldest one in the same step when
// the queue is full. Memory is bounded by Size() elements plus the one being handed over.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/mutex.h"

namespace senlo::ring {

namespace internal {
// Writes `message` to standard error and aborts: a programming error, never an environment one.
[[noreturn]] void Abort(std::string_view message);
}  // namespace internal

template <class T>
class RingChannel {
 public:
  // The sending end.
  class Sender {
   public:
    // Blocks until the forwarder has queued `value` (a full queue drops its oldest element
    // first). Sending after Close() is a programming error and aborts.
    void Send(T value) const { ring_->Send(std::move(value)); }

   private:
    friend RingChannel;
    explicit Sender(RingChannel* ring) : ring_(ring) {}
    RingChannel* ring_;
  };

  // The receiving end; elements come oldest first.
  class Receiver {
   public:
    // The oldest element, or nothing at once when the queue is empty.
    std::optional<T> TryReceive() const { return ring_->TryReceive(); }
    // Waits for an element; nothing once the ring is closed and drained.
    std::optional<T> Receive() const { return ring_->Receive(); }

   private:
    friend RingChannel;
    explicit Receiver(RingChannel* ring) : ring_(ring) {}
    RingChannel* ring_;
  };

  // REQUIRES: size > 0. Use NewRingChannel, which checks it.
  explicit RingChannel(int size) : size_(static_cast<size_t>(size)), buffer_(size_) {
    forwarder_ = std::jthread([this] { Forward(); });
  }
  // Closes the ring if still open and joins the forwarder. No producer may still be sending.
  ~RingChannel() {
    Close();
    forwarder_.join();
  }
  RingChannel(const RingChannel&) = delete;
  RingChannel& operator=(const RingChannel&) = delete;

  Sender In() { return Sender(this); }
  Receiver Out() { return Receiver(this); }

  // Elements now queued.
  int Len() const SENLO_EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    return static_cast<int>(count_);
  }
  // The capacity.
  int Size() const { return static_cast<int>(size_); }

  // Stops accepting elements. Consumers still receive what is queued, then the end.
  void Close() SENLO_EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    input_closed_ = true;
    slot_filled_.NotifyAll();
    handed_.NotifyAll();
  }

 private:
  void Send(T value) SENLO_EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    while (slot_.has_value() && !input_closed_) handed_.Wait(mu_);
    if (input_closed_) internal::Abort("send on closed RingChannel");
    slot_.emplace(std::move(value));
    const uint64_t ticket = ++handed_over_;
    slot_filled_.NotifyOne();
    while (taken_ < ticket) handed_.Wait(mu_);
  }

  std::optional<T> TryReceive() SENLO_EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    return PopLocked();
  }

  std::optional<T> Receive() SENLO_EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    while (count_ == 0 && !output_closed_) ready_.Wait(mu_);
    return PopLocked();
  }

  void Forward() {
    while (ForwardOne()) {
    }
  }

  // Queues the handed-over element; false once the input is closed and nothing is left to take.
  bool ForwardOne() SENLO_EXCLUDES(mu_) {
    std::optional<T> discarded;  // Destroyed after the lock is released.
    platform::MutexLock lock(mu_);
    while (!slot_.has_value() && !input_closed_) slot_filled_.Wait(mu_);
    if (!slot_.has_value()) {
      output_closed_ = true;
      ready_.NotifyAll();
      return false;
    }
    // Dropping the oldest and queueing the new element happen under one lock, so consumers that
    // emptied the queue meanwhile lose nothing and the forwarder never waits on them.
    if (count_ == size_) discarded = PopLocked();
    buffer_[(head_ + count_) % size_].emplace(std::move(*slot_));
    ++count_;
    slot_.reset();
    ++taken_;
    handed_.NotifyAll();
    ready_.NotifyOne();
    return true;
  }

  std::optional<T> PopLocked() SENLO_REQUIRES(mu_) {
    if (count_ == 0) return std::nullopt;
    std::optional<T> out = std::move(buffer_[head_]);
    buffer_[head_].reset();
    head_ = (head_ + 1) % size_;
    --count_;
    return out;
  }

  const size_t size_;
  mutable platform::Mutex mu_;                   // Leaf lock.
  platform::CondVar slot_filled_;                // Forwarder: an element was handed over, or input closed.
  platform::CondVar handed_;                     // Producers: the slot was taken, or input closed.
  platform::CondVar ready_;                      // Blocking consumers: an element was queued, or output closed.
  std::optional<T> slot_ SENLO_GUARDED_BY(mu_);  // The element being handed over.
  uint64_t handed_over_ SENLO_GUARDED_BY(mu_) = 0;
  uint64_t taken_ SENLO_GUARDED_BY(mu_) = 0;
  bool input_closed_ SENLO_GUARDED_BY(mu_) = false;
  bool output_closed_ SENLO_GUARDED_BY(mu_) = false;
  // The queue: a circular buffer of Size() slots, allocated once.
  std::vector<std::optional<T>> buffer_ SENLO_GUARDED_BY(mu_);
  size_t head_ SENLO_GUARDED_BY(mu_) = 0;
  size_t count_ SENLO_GUARDED_BY(mu_) = 0;
  std::jthread forwarder_;
};

// Builds a ring of capacity `size` and starts its forwarder. A `size` of 0 or less is a
// programming error: it aborts with "invalid negative or empty size in NewRingChannel".
template <class T>
std::unique_ptr<RingChannel<T>> NewRingChannel(int size) {
  if (size <= 0) internal::Abort("invalid negative or empty size in NewRingChannel");
  return std::make_unique<RingChannel<T>>(size);
}

}  // namespace senlo::ring
