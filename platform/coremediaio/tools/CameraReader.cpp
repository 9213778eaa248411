// velto-camera-reader: opens the camera's source stream and reports every frame it receives.
//
//   velto-camera-reader [--device UUID] [--stream NAME] [--frames N] [--wait SECONDS] [--no-hashes]
//
// Prints "started <stream> device <UUID> pid <pid>", then one line per frame:
//   frame <n> sequence=<s> format=<code> size=<w>x<h> pts=<value>/<timescale> host=<ns> planes=<hash>,...
// (with --no-hashes, "planes=-": the pixels are not read), and exits 0 after N frames (or on
// SIGINT/SIGTERM), 1 when the stream cannot be found or started or when the camera goes away
// (saying so).
#include "platform/concurrency/DispatchQueue.h"
#include "platform/coremediaio/FramePattern.h"
#include "platform/coremediaio/ObjectSystem.h"
#include "platform/coremediaio/tools/ToolSupport.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

using namespace platform::coremediaio;

int main(int argc, char** argv) {
  tools::installStopSignals();
  tools::Options options(argc, argv, {"device", "stream", "frames", "wait", "no-hashes"});
  if (!options.error().empty()) {
    std::cerr << "velto-camera-reader: " << options.error() << "\n"
              << "usage: velto-camera-reader [--device UUID] [--stream NAME] [--frames N] [--wait SECONDS] "
                 "[--no-hashes]\n";
    return 2;
  }
  const auto frames = static_cast<long long>(options.number("frames", 0));
  const bool hashes = !options.get("no-hashes");
  ObjectSystem::Options systemOptions;
  systemOptions.clientName = "velto-camera-reader";
  ObjectSystem objects(systemOptions);
  auto target = tools::findTarget(objects, options.get("device"), options.get("stream"), 0, options.number("wait", 10));
  if (!target) {
    std::cerr << "velto-camera-reader: no camera source stream found\n";
    return 1;
  }

  // What wakes the loop: a frame, or devices coming and going (the extension ending, its connection
  // closing), after which the loop looks whether the camera is still there. Shared with the
  // callbacks, which may still run while the object system closes.
  struct Wake {
    std::mutex mutex;
    std::condition_variable arrived;
    bool devicesChanged = false;
  };
  auto wake = std::make_shared<Wake>();
  platform::concurrency::DispatchQueue listenerQueue("velto-camera-reader.devices");
  objects.addPropertyListenerBlock(kSystemObject, {Selector::ownedObjects}, listenerQueue.executor(),
                                   [wake](const std::vector<PropertyAddress>&) {
                                     std::lock_guard lock(wake->mutex);
                                     wake->devicesChanged = true;
                                     wake->arrived.notify_all();
                                   });
  const auto cameraIsThere = [&] {
    const auto devices = objects.objectIDs(kSystemObject, Selector::ownedObjects).value_or(std::vector<ObjectID>{});
    return std::find(devices.begin(), devices.end(), target->device) != devices.end();
  };
  SimpleQueueRef queue;
  OSStatus status = objects.streamCopyBufferQueue(
      target->stream,
      [wake](ObjectID, std::uint64_t) {
        std::lock_guard lock(wake->mutex);
        wake->arrived.notify_all();
      },
      queue);
  if (status == Status::ok) status = objects.deviceStartStream(target->device, target->stream);
  if (status != Status::ok) {
    std::cerr << "velto-camera-reader: starting " << target->streamName << " failed: " << status << "\n";
    return 1;
  }
  std::printf("started %s device %s pid %d\n", target->streamName.c_str(), target->deviceUID.c_str(), ::getpid());
  std::fflush(stdout);

  long long count = 0;
  while (!tools::stopRequested && (frames <= 0 || count < frames)) {
    auto sample = queue->dequeue();
    if (!sample) {
      bool look = false;
      {
        std::unique_lock lock(wake->mutex);
        wake->arrived.wait_for(lock, std::chrono::milliseconds(100),
                               [&] { return queue->count() > 0 || wake->devicesChanged; });
        look = std::exchange(wake->devicesChanged, false);
      }
      if (look && !cameraIsThere()) {
        std::cerr << "velto-camera-reader: the camera went away (its extension ended or closed the connection)\n";
        return 1;
      }
      continue;
    }
    ++count;
    const auto& buffer = *sample->imageBuffer();
    const auto pts = sample->presentationTimeStamp();
    std::printf("frame %lld sequence=%llu format=%s size=%dx%d pts=%lld/%d host=%llu planes=%s\n", count,
                static_cast<unsigned long long>(sample->attachments().sequenceNumber),
                fourCharCodeString(sample->formatDescription()->codecType()).c_str(), buffer.width(), buffer.height(),
                static_cast<long long>(pts.value), pts.timescale,
                static_cast<unsigned long long>(sample->attachments().hostTimeInNanoseconds),
                hashes ? planeHashes(buffer).c_str() : "-");
    std::fflush(stdout);
  }
  objects.deviceStopStream(target->device, target->stream);
  return 0;
}
