/*
 * Reports which processes are streaming from a source stream. Each text of the property, the
 * current one included, goes from a PropertyListener to the chosen queue, is parsed into process
 * identifiers and reaches the handler as one complete list, which replaces the previous one.
 */
#include "packages/CameraExtension/CameraExtensionHost/StreamingClientsListener.h"

#include "packages/CameraExtension/CameraExtensionCommon/Property.h"

namespace CameraExtensionHost {

using CameraExtensionCommon::Property;

std::vector<std::int32_t> parseStreamingClients(const std::string& text) {
  std::vector<std::int32_t> pids;
  std::size_t start = 0;
  // The bound is inclusive so that the item after the last separator is handled too, even when
  // empty. With commas, "12,x,34" gives 12 and 34, and an empty text yields one empty item for the
  // parser to judge.
  while (start <= text.size()) {
    const auto comma = text.find(Property::streamingClientsSeparator, start);
    const auto end = comma == std::string::npos ? text.size() : comma;
    if (auto pid = parseProcessIdentifier(std::string_view(text).substr(start, end - start))) pids.push_back(*pid);
    // Steps over exactly one character, so the separator must be one character long. At the last
    // item this moves start past the size and ends the loop.
    start = end + 1;
  }
  return pids;
}

StreamingClientsListener::StreamingClientsListener(CMIOObjectID streamID,
                                                   std::optional<platform::concurrency::Executor> queue,
                                                   StreamingClientsHandler streamingClientsHandler)
    : listener(PropertyListener::make(streamID, Property(Property::streamingClients).selectorName())) {
  // The queue created here is kept in a member so that it lives as long as the subscription that
  // delivers on it.
  if (!queue) {
    ownQueue_ = std::make_shared<platform::concurrency::DispatchQueue>("StreamingClientsListener");
    queue = ownQueue_->executor();
  }
  cancellable =
      std::make_shared<platform::observe::Subscription>(listener->propertyValuePublisher().receiveOn(*queue).subscribe(
          [handler = std::move(streamingClientsHandler)](const std::string& text) {
            handler(parseStreamingClients(text));
          }));
}

}  // namespace CameraExtensionHost
