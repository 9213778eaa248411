#pragma once

#include "platform/coremediaio/SampleBuffer.h"
#include "platform/coremediaio/Types.h"

#include <cstdint>
#include <deque>
#include <mutex>

namespace platform::coremediaio {

// A bounded first-in, first-out queue of samples, safe for one producer and one consumer
// thread (in fact for any number: it locks).
//
// The buffer queue of a stream (ObjectSystem::streamCopyBufferQueue) is one of these: on a sink
// stream, enqueue() sends the sample to the provider at once, so the queue itself stays empty;
// on a source stream, the frames the provider sends arrive in it (a full queue drops its oldest
// sample to take the newest).
class SimpleQueue {
 public:
  // Capacity at least 1 (smaller values are taken as 1).
  explicit SimpleQueue(std::int32_t capacity);
  virtual ~SimpleQueue() = default;
  SimpleQueue(const SimpleQueue&) = delete;
  SimpleQueue& operator=(const SimpleQueue&) = delete;

  // Adds a sample at the back: ok, queueFull when full, invalidParameter without a sample.
  // Sink queues: ok once the sample is sent, notRunning when the stream is not started or the
  // connection is gone.
  virtual OSStatus enqueue(SampleBufferRef sampleBuffer);
  // The front sample, removed; none when empty.
  SampleBufferRef dequeue();
  // The front sample, kept; none when empty.
  SampleBufferRef head() const;
  std::int32_t count() const;
  std::int32_t capacity() const { return capacity_; }
  void reset();

  // Adds at the back, dropping the front sample when full (how frames arrive on a source
  // stream's queue); true when one was dropped.
  bool pushDroppingOldest(SampleBufferRef sampleBuffer);

 private:
  const std::int32_t capacity_;
  mutable std::mutex mutex_;
  std::deque<SampleBufferRef> samples_;
};

using SimpleQueueRef = std::shared_ptr<SimpleQueue>;

}  // namespace platform::coremediaio
