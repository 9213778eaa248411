#pragma once

// The web apps that the browser host shows, the URLs that tell them apart, and the rule that
// classifies a URL into a web-app type.

#include <cstdint>
#include <string>
#include <string_view>

namespace velto {

// The kind of a browser window, a signed 32-bit number shared by both sides of the bridge.
enum class WebAppType : std::int32_t {
  external = 0,
  miniRemote = 1,
  velto = 2,  // the main web app
  broadcast = 3,
  prompt = 4,  // screen-share and Stream Deck prompts
  corvelAPITester = 5,
};

namespace urls {

extern const std::string MiniRemoteUrl;
extern const std::string WebMiniRemoteUrl;
extern const std::string BroadcastUrl;
extern const std::string ScreenshareUrl;
extern const std::string StreamDeckPromptUrl;
// The main web app's domain followed by "/talk" (the domain is a setting, see HostSettings.h).
extern const std::string MainAppUrlComponent;
extern const std::string CorvelApiTesterUrl;
extern const std::string OfflineUrl;

// True when needle is empty or occurs in haystack byte for byte (case-sensitive).
bool UrlContains(std::string_view haystack, std::string_view needle);

}  // namespace urls

// Plain substring tests on the whole URL, in a fixed order; the first match wins.
WebAppType GetWebAppType(std::string_view url);

}  // namespace velto
