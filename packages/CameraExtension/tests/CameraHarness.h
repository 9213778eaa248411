#pragma once

// Both sides of the camera in one process: the extension's provider with its device on an
// in-process transport and a manual clock, and clients (readers, producers) as object systems.

#include "packages/CameraExtension/CameraExtension/DeviceSource.h"
#include "packages/CameraExtension/CameraExtension/ProviderSource.h"
#include "packages/CameraExtension/CameraExtensionCommon/Configuration.h"
#include "platform/concurrency/Clock.h"
#include "platform/coremediaio/InProcessTransport.h"
#include "platform/coremediaio/ObjectSystem.h"
#include "platform/foundation/Bundle.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace camera_test {

namespace cmio = platform::coremediaio;

// A configuration with a small frame so that tests stay light; everything else as shipped.
class TestConfiguration final : public CameraExtensionCommon::Configuration {
 public:
  std::string landingPageAssetName() const override { return assetName; }
  std::string landingPageAssetExtension() const override { return "png"; }
  std::string name() const override { return "velto Camera"; }
  std::string manufacturer() const override { return "velto inc."; }
  std::string model() const override { return "velto Camera"; }
  std::string sourceStreamName() const override { return "velto.camera.extension.video.source"; }
  std::string sinkStreamName() const override { return "velto.camera.extension.video.sink"; }
  std::int64_t frameRate() const override { return 30; }
  std::int64_t idleFrameRate() const override { return 1; }
  CameraExtensionCommon::CMVideoDimensions resolution() const override { return {width, height}; }
  CameraExtensionCommon::SupportedVideoCodec codecType() const override {
    return CameraExtensionCommon::SupportedVideoCodec::nv12;
  }
  platform::foundation::Uuid deviceUUID() const override;
  platform::foundation::Uuid cameraStreamUUID() const override;
  platform::foundation::Uuid sinkStreamUUID() const override;
  std::string logSubsystem() const override { return "velto.camera.extension"; }
  std::string logCategory() const override { return "corvel.virtualcamera"; }
  std::string logMessagePrefix() const override { return "veltoCameraExt-->"; }
  CameraExtensionCommon::LogCollectionMode logCollectionMode() const override { return mode; }

  std::string assetName = "no_producer";
  std::int32_t width = 64;
  std::int32_t height = 36;
  CameraExtensionCommon::LogCollectionMode mode = CameraExtensionCommon::LogCollectionMode::pull;
};

// A folder bundle holding a placeholder image of one colour (blue, green, red).
std::shared_ptr<const platform::foundation::Bundle> makeBundle(const std::filesystem::path& folder,
                                                               std::array<int, 3> bgr = {40, 80, 160});

// Connects as a client of the given process and user.
class ClientTransport final : public cmio::Transport {
 public:
  ClientTransport(std::shared_ptr<cmio::InProcessTransport> inner, cmio::PeerCredentials credentials)
      : inner_(std::move(inner)), credentials_(credentials) {}
  std::unique_ptr<cmio::Listener> listen(const std::string& name, platform::concurrency::Executor executor,
                                         AcceptHandler onAccept) override {
    return inner_->listen(name, std::move(executor), std::move(onAccept));
  }
  cmio::ConnectionRef connect(const std::string& name) override { return inner_->connectAs(name, credentials_); }
  std::vector<std::string> services() const override { return inner_->services(); }

 private:
  std::shared_ptr<cmio::InProcessTransport> inner_;
  cmio::PeerCredentials credentials_;
};

// One client process: finds the device and its two streams.
class Client {
 public:
  Client(std::shared_ptr<cmio::InProcessTransport> transport, cmio::PeerCredentials credentials,
         const std::string& name);
  ~Client();

  cmio::ObjectSystem& system() { return *system_; }
  cmio::ObjectID device() const { return device_; }
  cmio::ObjectID sourceStream() const { return source_; }
  cmio::ObjectID sinkStream() const { return sink_; }

  // Returns once every packet the provider sent before has been handled here.
  void flush();

  // Reading the camera.
  cmio::OSStatus startReading();
  cmio::OSStatus stopReading();
  // The frames received since the last call, oldest first.
  std::vector<cmio::SampleBufferRef> takeFrames();

  // Feeding the sink.
  cmio::OSStatus startProducing();
  cmio::OSStatus stopProducing();
  cmio::OSStatus produce(const cmio::SampleBufferRef& sample);

  std::optional<std::string> stringProperty(cmio::FourCharCode selector);

 private:
  std::unique_ptr<cmio::ObjectSystem> system_;
  cmio::ObjectID device_ = cmio::kObjectUnknown;
  cmio::ObjectID source_ = cmio::kObjectUnknown;
  cmio::ObjectID sink_ = cmio::kObjectUnknown;
  cmio::SimpleQueueRef sourceQueue_;
  cmio::SimpleQueueRef sinkQueue_;
};

// The extension side.
class Extension {
 public:
  static constexpr const char* kService = "app.velto.corvel.extension";

  explicit Extension(std::shared_ptr<const TestConfiguration> configuration,
                     std::shared_ptr<const platform::foundation::Bundle> bundle,
                     std::optional<std::uint32_t> producerUserID = std::nullopt);
  ~Extension();

  platform::concurrency::ManualClock& clock() { return clock_; }
  const std::shared_ptr<cmio::InProcessTransport>& transport() const { return transport_; }
  CameraExtension::DeviceSource& device() { return *provider_->deviceSource(); }
  CameraExtension::ProviderSource& providerSource() { return *provider_; }

  // A client of this process's user with its own process identifier.
  std::unique_ptr<Client> client(std::int32_t pid, std::optional<std::uint32_t> uid = std::nullopt);

  // Advances the clock and waits until the device's timer queue has done what fell due.
  void advance(platform::concurrency::Duration by);
  // Waits for work already queued on the provider's and the device's queues.
  void settle();
  void drainProviderQueue();

  // The lines queued since the last call (pull-mode configurations), without prefix and time.
  std::vector<std::string> takeLogLines();

 private:
  platform::concurrency::ManualClock clock_;
  std::shared_ptr<cmio::InProcessTransport> transport_ = std::make_shared<cmio::InProcessTransport>();
  std::unique_ptr<CameraExtension::ProviderSource> provider_;
};

// A frame the producer feeds: a new 420v buffer of the configured size whose luma is `shade`.
cmio::SampleBufferRef makeFrame(const TestConfiguration& configuration, std::uint8_t shade, cmio::Time presentation);

}  // namespace camera_test
