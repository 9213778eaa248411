#pragma once

// Apple events as this system receives them: the get-URL event, made by the code that stands
// for the system (the second start of the application hands its link over) and given to the
// handler the application registered for its class and identifier. An event that comes while
// no handler is registered for it waits and is handed to the first one registered, as the
// platform holds the events of an application that is still launching. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::foundation {

using AEEventClass = std::uint32_t;
using AEEventID = std::uint32_t;
using AEKeyword = std::uint32_t;

inline constexpr AEEventClass kInternetEventClass = 0x4755524C;  // 'GURL'
inline constexpr AEEventID kAEGetURL = 0x4755524C;               // 'GURL'
inline constexpr AEKeyword keyDirectObject = 0x2D2D2D2D;         // '----'

// An event (or a reply) with text parameters by keyword.
class AppleEventDescriptor {
 public:
  AppleEventDescriptor() = default;
  static AppleEventDescriptor appleEvent(AEEventClass eventClass, AEEventID eventID);

  AEEventClass eventClass() const { return eventClass_; }
  AEEventID eventID() const { return eventID_; }

  void setParamString(std::string text, AEKeyword keyword) { parameters_[keyword] = std::move(text); }
  // The text of the parameter; none when the event has none under the keyword.
  std::optional<std::string> paramStringForKeyword(AEKeyword keyword) const;

  // "'GURL'\'GURL'{ '----':"text" }": the class and identifier, then each parameter.
  std::string description() const;

 private:
  AEEventClass eventClass_ = 0;
  AEEventID eventID_ = 0;
  std::map<AEKeyword, std::string> parameters_;
};

class AppleEventManager {
 public:
  using Handler = std::function<void(const AppleEventDescriptor& event, AppleEventDescriptor& reply)>;

  static AppleEventManager& shared();

  // Replaces the handler of that class and identifier, then hands it the events that waited.
  void setEventHandler(Handler handler, AEEventClass eventClass, AEEventID eventID);
  void removeEventHandler(AEEventClass eventClass, AEEventID eventID);

  // Gives the event to its handler now, or keeps it until one is registered.
  void dispatch(const AppleEventDescriptor& event);

  // For tests: no handlers and no waiting events.
  void resetForTesting();

 private:
  std::map<std::pair<AEEventClass, AEEventID>, Handler> handlers_;
  std::vector<AppleEventDescriptor> waiting_;
};

}  // namespace platform::foundation
