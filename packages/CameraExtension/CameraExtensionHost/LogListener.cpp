/*
 * Delivers a source stream's log property line by line. A PropertyListener publishes each new
 * text, the subscription moves it to this listener's own queue, and splitLogMessages() cuts it
 * into the lines given to the handler.
 */
#include "packages/CameraExtension/CameraExtensionHost/LogListener.h"

#include "packages/CameraExtension/CameraExtensionCommon/Property.h"

namespace CameraExtensionHost {

using CameraExtensionCommon::Property;

// Cuts at each separator and always returns at least one line: "a>//<>//<b" gives "a", "" and "b",
// and an empty text gives one empty line.
std::vector<std::string> splitLogMessages(const std::string& text) {
  std::vector<std::string> lines;
  const std::string_view separator = Property::logMessagesSeparator;
  std::size_t start = 0;
  for (;;) {
    const auto found = text.find(separator, start);
    if (found == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, found - start));
    start = found + separator.size();
  }
}

LogListener::LogListener(CMIOObjectID streamID, MessageHandler messageHandler)
    : queue(std::make_shared<platform::concurrency::DispatchQueue>("LogListener")),
      listener(PropertyListener::make(streamID, Property(Property::log).selectorName())) {
  // The publisher replays its current text to a new subscriber; dropFirst() discards that one, so
  // old log lines are not reported again.
  cancellable = std::make_shared<platform::observe::Subscription>(
      listener->propertyValuePublisher()
          .dropFirst()
          .receiveOn(queue->executor())
          .subscribe([handler = std::move(messageHandler)](const std::string& text) {
            for (const auto& line : splitLogMessages(text)) handler(line);
          }));
}

}  // namespace CameraExtensionHost
