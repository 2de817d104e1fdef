// A lock-free queue between exactly one writing and one reading thread, of fixed capacity set
// before either starts. Neither side allocates, locks or waits: the audio thread may be either.
// The one such queue every layer uses for a thread hand-over (the player's MIDI and recording,
// the CLAP face's editor edits).
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

namespace kv30 {

template <class T>
class SpscRing {
 public:
  explicit SpscRing(std::size_t capacity) : slots_(capacity + 1) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  // Writer side. False (nothing written) when full.
  bool push(const T& item) {
    const std::size_t write = write_.load(std::memory_order_relaxed);
    const std::size_t next = advance(write);
    if (next == read_.load(std::memory_order_acquire)) return false;
    slots_[write] = item;
    write_.store(next, std::memory_order_release);
    return true;
  }

  // Reader side. False when empty.
  bool pop(T& item) {
    const std::size_t read = read_.load(std::memory_order_relaxed);
    if (read == write_.load(std::memory_order_acquire)) return false;
    item = slots_[read];
    read_.store(advance(read), std::memory_order_release);
    return true;
  }

  // Writer side: room for `count` more items.
  bool hasRoom(std::size_t count) const {
    const std::size_t write = write_.load(std::memory_order_relaxed);
    const std::size_t read = read_.load(std::memory_order_acquire);
    const std::size_t used = write >= read ? write - read : write + slots_.size() - read;
    return used + count < slots_.size();
  }

 private:
  std::size_t advance(std::size_t at) const { return at + 1 == slots_.size() ? 0 : at + 1; }

  std::vector<T> slots_;
  alignas(64) std::atomic<std::size_t> write_{0};
  alignas(64) std::atomic<std::size_t> read_{0};
};

}  // namespace kv30
