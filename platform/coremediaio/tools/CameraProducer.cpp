// velto-camera-producer: feeds the camera's sink stream with pattern frames.
//
//   velto-camera-producer [--device UUID] [--stream NAME] [--rate FPS] [--frames N]
//                         [--width W] [--height H] [--format 420v|BGRA]
//                         [--stall-after N] [--stall-seconds S] [--wait SECONDS] [--no-hashes]
//                         [--keep N]
//
// Draws frame n with fillFramePattern(n) and prints one line per frame sent:
//   sent <n> sequence=<s> planes=<hash>,...
// (with --no-hashes, "planes=-").
// With --keep N it holds the buffers of its last N frames (as a buffer pool would), so that it
// frees each frame's memory itself once the others are done with it.
// After --stall-after frames it sends nothing for --stall-seconds, once. Exits 0 after N frames
// (or on SIGINT/SIGTERM), stopping the stream; 1 when the stream cannot be found or started, when
// the camera goes away or when another producer takes over the sink (saying which).
#include "platform/coremediaio/FramePattern.h"
#include "platform/coremediaio/ObjectSystem.h"
#include "platform/coremediaio/tools/ToolSupport.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>

using namespace platform::coremediaio;

int main(int argc, char** argv) {
  tools::installStopSignals();
  tools::Options options(argc, argv,
                         {"device", "stream", "rate", "frames", "width", "height", "format", "stall-after",
                          "stall-seconds", "wait", "no-hashes", "keep"});
  if (!options.error().empty()) {
    std::cerr << "velto-camera-producer: " << options.error() << "\n"
              << "usage: velto-camera-producer [--device UUID] [--stream NAME] [--rate FPS] [--frames N] "
                 "[--width W] [--height H] [--format 420v|BGRA] [--stall-after N] [--stall-seconds S] "
                 "[--wait SECONDS] [--no-hashes] [--keep N]\n";
    return 2;
  }
  const double rate = options.number("rate", 30);
  if (rate <= 0 || rate > 1000) {
    std::cerr << "velto-camera-producer: --rate must be above 0 and at most 1000\n";
    return 2;
  }
  const auto frames = static_cast<long long>(options.number("frames", 0));
  const auto width = static_cast<std::int32_t>(options.number("width", 1920));
  const auto height = static_cast<std::int32_t>(options.number("height", 1080));
  const auto stallAfter = static_cast<long long>(options.number("stall-after", 0));
  const double stallSeconds = options.number("stall-seconds", 0);
  const bool hashes = !options.get("no-hashes");
  const auto keep = static_cast<std::size_t>(std::max(0.0, options.number("keep", 0)));
  const std::string formatText = options.get("format").value_or("420v");
  const FourCharCode format = fourCharCode(formatText);
  VideoFormatDescriptionRef description;
  if (VideoFormatDescription::create(format, width, height, description) != Status::ok) {
    std::cerr << "velto-camera-producer: bad size " << width << "x" << height << "\n";
    return 2;
  }
  {
    PixelBufferRef probe;
    if (PixelBuffer::create(width, height, format, probe) != Status::ok) {
      std::cerr << "velto-camera-producer: unsupported format " << formatText << " or size\n";
      return 2;
    }
  }

  ObjectSystem::Options systemOptions;
  systemOptions.clientName = "velto-camera-producer";
  ObjectSystem objects(systemOptions);
  auto target = tools::findTarget(objects, options.get("device"), options.get("stream"), 1, options.number("wait", 10));
  if (!target) {
    std::cerr << "velto-camera-producer: no camera sink stream found\n";
    return 1;
  }
  SimpleQueueRef queue;
  // Another producer taking over the sink stops this one's stream.
  auto replaced = std::make_shared<std::atomic<bool>>(false);
  objects.setStreamStoppedHandler(target->stream, [replaced](ObjectID) { *replaced = true; });
  OSStatus status = objects.streamCopyBufferQueue(target->stream, nullptr, queue);
  if (status == Status::ok) status = objects.deviceStartStream(target->device, target->stream);
  if (status != Status::ok) {
    std::cerr << "velto-camera-producer: starting " << target->streamName << " failed: " << status << "\n";
    return 1;
  }
  std::printf("started %s device %s pid %d\n", target->streamName.c_str(), target->deviceUID.c_str(), ::getpid());
  std::fflush(stdout);

  const auto interval =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / rate));
  auto next = std::chrono::steady_clock::now();
  bool stalled = false;
  std::deque<PixelBufferRef> kept;
  int exitStatus = 0;
  for (long long index = 1; !tools::stopRequested && (frames <= 0 || index <= frames); ++index) {
    std::this_thread::sleep_until(next);
    next += interval;
    auto buffer = PixelBuffer::make(width, height, format);
    kept.push_back(buffer);
    while (kept.size() > keep) kept.pop_front();
    fillFramePattern(*buffer, static_cast<std::uint64_t>(index));
    SampleBufferRef sample;
    SampleBuffer::createReadyWithImageBuffer(buffer, description,
                                             {Time::invalid(), hostTimeClockNow(), Time::invalid()}, sample);
    status = queue->enqueue(sample);
    if (status == Status::notRunning) {
      std::cerr << (*replaced ? "velto-camera-producer: another producer took over the sink stream\n"
                              : "velto-camera-producer: the camera went away\n");
      exitStatus = 1;
      break;
    }
    if (status == Status::ok) {
      std::printf("sent %lld sequence=%lld planes=%s\n", index, index, hashes ? planeHashes(*buffer).c_str() : "-");
    } else {
      std::printf("dropped %lld status=%d\n", index, status);
    }
    std::fflush(stdout);
    if (!stalled && stallAfter > 0 && index == stallAfter && stallSeconds > 0) {
      stalled = true;
      std::printf("stalling %.3f s\n", stallSeconds);
      std::fflush(stdout);
      next +=
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(stallSeconds));
    }
  }
  objects.deviceStopStream(target->device, target->stream);
  return exitStatus;
}
