#pragma once

#include "platform/foundation/AppleEventManager.h"
#include "platform/foundation/Url.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Links opened from outside: the application's scheme, the web app's own links (universal links)
// and links pasted from the clipboard. Each link's sign-in token, meeting, template or
// presentation and recording go to the page as typed messages. Main thread.
namespace OpenedURLs {

inline constexpr const char* kURLScheme = "velto-corvel";

// One message for the page: its type and its one text.
struct LinkMessage {
  std::string type;
  std::string value;
  friend bool operator==(const LinkMessage&, const LinkMessage&) = default;
};

// The first value of the keys, in their order; for each key the fragment read as a query, then
// the query, then the path's last component after a second-to-last component equal to the key.
// Names and path components are compared lower-cased; an item without a value falls through.
std::optional<std::string> linkParameter(const platform::foundation::Url& url,
                                         std::initializer_list<std::string_view> keys);

// In order: "login_message" (the first "token" item of the query, any case; one without a value
// ends that look-up), "join_meeting_message" (talkID, talk), "import_template_message"
// (importID, import, presentation), "launch_recording_for_edit_message" (recordingId, recording).
std::vector<LinkMessage> messagesForLink(const platform::foundation::Url& url);

// The links this application acts on: the scheme "velto-corvel", or any other scheme (or none)
// whose lower-cased host is the web domain or inside it.
bool isVeltoLink(const platform::foundation::Url& url);
// The links the paste command offers: the scheme, or a velto link whose lower-cased host also
// begins with the meeting-link host prefix (without that setting only the scheme).
bool isOpenableLink(const platform::foundation::Url& url);
// The general pasteboard's text as an openable link; none otherwise.
std::optional<platform::foundation::Url> openableLinkOnPasteboard();

// The text with the value of every token-like query or fragment item written "<redacted>": the
// items after the first "?" and after the first "#", split at "&", whose lower-cased,
// percent-decoded name contains "token", "password" or "secret", or is "code".
std::string redactedLinkText(std::string_view text);

// Logs "Opening URL.", refuses what is no velto link ("Ignoring a link that is not a velto
// link.") and queues the link's messages in the interprocess messenger.
void openURL(const platform::foundation::Url& url);

// The get-URL event: its direct object as a URL to openURL; without one, "Unhandled event: " and
// the event's (redacted) description at error level.
void handleInternetAppleEvent(const platform::foundation::AppleEventDescriptor& event,
                              platform::foundation::AppleEventDescriptor& reply);

// A web-page user activity: its address goes to openURL (true); without one, false.
bool continueUserActivity(const std::optional<platform::foundation::Url>& webpageURL);

}  // namespace OpenedURLs
