#pragma once

#include "app/Browser/WebApp.h"
#include "app/StreamDeck/StreamDeckConnection.h"
#include "app/StreamDeck/StreamDeckMessage.h"
#include "platform/concurrency/Clock.h"
#include "platform/concurrency/MainLoop.h"
#include "platform/concurrency/Timer.h"
#include "platform/observe/Subscription.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Connects the Stream Deck plug-in to the presentation: applies what the user does on the
// Stream Deck to the main web app's model, answers the plug-in's requests for the current room
// and media, sends the model's state after every handshake and at every assignment, and shows
// the install and update alerts. One per run, owned by the device manager. Main thread only.
class StreamDeckManager : public StreamDeckConnectionDelegate, public std::enable_shared_from_this<StreamDeckManager> {
 public:
  enum class SubscriberKey {
    connectionConnected,
    bigHandsEnabled,
    microphoneEnabled,
    cameraEnabled,
    presenterMask,
    presenterOpacity,
    presenterRotation,
    presenterScale,
    presenterEnhancement,
    presenterFullscreen,
    cameraZoom,
    slideTrayVisible,
    mirrorVideo,
    roomHidden,
    isRecording,
    presenterEffects,
    currentEffectID,
    presenterEffectValue,
    demoRooms,
    browserReady,
  };

  // The user default that keeps the install alert away.
  static constexpr const char* kSuppressInstallAlertKey = "SuppressStreamDeckInstallAlert";
  // The settings (environment variables) of the two web pages of the install alert; unset or
  // empty: the button opens nothing.
  static constexpr const char* kPluginURLSetting = "VELTO_STREAM_DECK_PLUGIN_URL";
  static constexpr const char* kHelpURLSetting = "VELTO_STREAM_DECK_HELP_URL";
  static constexpr platform::concurrency::Duration kInstallAlertDelay = std::chrono::seconds(1);

  // The model and the connection's environment (its loop and clock are the manager's too).
  static std::shared_ptr<StreamDeckManager> make(std::shared_ptr<WebApp::Main> webApp,
                                                 StreamDeckConnection::Environment environment = {});
  ~StreamDeckManager() override;
  StreamDeckManager(const StreamDeckManager&) = delete;
  StreamDeckManager& operator=(const StreamDeckManager&) = delete;

  // Opens the connection (with its retry timer) and starts observing.
  void start();
  // Stops observing (nothing received afterwards is applied) and stops the connection.
  void stop();

  StreamDeckConnection& connection() { return *connection_; }
  const std::shared_ptr<WebApp::Main>& webApp() const { return webApp_; }
  bool hasShownUpdateAlert() const { return hasShownUpdateAlert_; }
  std::size_t subscriberCount() const { return subscribers_.size(); }

  // The web pages of the install alert, read when the manager is made (once per run); none when
  // the setting is unset.
  const std::optional<std::string>& downloadStreamDeckPluginURL() const { return downloadStreamDeckPluginURL_; }
  const std::optional<std::string>& streamDeckHelpURL() const { return streamDeckHelpURL_; }

  // The effect list's "options" and "icons".
  static StreamDeckMessage::Properties propertiesFor(const std::map<std::string, std::string>& effects);
  // "data:image/jpg;base64," and the JPEG of each effect's image "effect_" + identifier; an
  // effect without an image (or one that does not encode) has no entry.
  static std::map<std::string, std::string> iconURLs(const std::vector<std::string>& forEffectsWithIDs);

  // The plug-in's folder exists under the user's data folder.
  static bool isPluginInstalled();
  // "Elgato Stream Deck.app" is in the local or the user's applications folder.
  static bool isStreamDeckInstalled();
  // The install alert, when the Stream Deck application is there without the plug-in and the
  // user has not asked for silence.
  void showInstallAlertIfNeeded();
  // The update alert, once per run.
  void showUpdateAlert();

  void connection(StreamDeckConnection& connection, std::exception_ptr didEncounterError) override;

  // How the manager reads a message's properties: a missing key or another JSON type is
  // absent. A number that is not finite, and a whole number outside the signed 64-bit range,
  // count as absent too.
  static bool flag(const StreamDeckMessage& message, StreamDeckMessage::PropertyKeys key);
  static std::optional<double> number(const StreamDeckMessage& message, StreamDeckMessage::PropertyKeys key);
  static std::optional<std::int64_t> integer(const StreamDeckMessage& message, StreamDeckMessage::PropertyKeys key);
  static std::optional<std::string> string(const StreamDeckMessage& message, StreamDeckMessage::PropertyKeys key);

  // Applies one message to the model (the receive loop's step; public for tests).
  void handleMessage(const StreamDeckMessage& message);

 private:
  StreamDeckManager(std::shared_ptr<WebApp::Main> webApp, StreamDeckConnection::Environment environment);

  void startObserving();
  void stopObserving();
  void setupPropertyUpdating();
  void sendMessage(StreamDeckMessage::Action action, StreamDeckMessage::Properties properties);
  void store(SubscriberKey key, platform::observe::Subscription subscription);
  void sendRoomInfo(std::string forContext);
  void sendMediaInfo(std::string forContext);

  struct ReceiveLoop;

  std::shared_ptr<WebApp::Main> webApp_;
  platform::concurrency::MainLoop& loop_;
  platform::concurrency::Clock& clock_;
  const std::optional<std::string> downloadStreamDeckPluginURL_;
  const std::optional<std::string> streamDeckHelpURL_;
  std::unique_ptr<StreamDeckConnection> connection_;
  std::map<SubscriberKey, platform::observe::Subscription> subscribers_;
  std::shared_ptr<ReceiveLoop> messageHandlerTask_;
  platform::concurrency::Timer installAlertCheck_;
  bool isHandlingMessage_ = false;
  bool hasShownUpdateAlert_ = false;
  // The settings of unset web addresses already logged.
  std::set<std::string> unsetAddressesLogged_;
};
