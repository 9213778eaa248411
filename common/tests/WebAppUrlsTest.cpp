#include <gtest/gtest.h>

#include "common/WebAppUrls.h"

namespace velto {
namespace {

TEST(WebAppUrls, ClassificationFollowsTheOrderOfTheSubstringTests) {
  using T = WebAppType;
  const std::string main = "https://app." + urls::MainAppUrlComponent;
  const std::vector<std::pair<std::string, T>> cases = {
      {urls::MiniRemoteUrl + "dark", T::miniRemote},
      {"https://app.example/remote.html?x=1", T::miniRemote},
      {main + "/remote.html", T::miniRemote},  // the mini-remote test comes first
      {"about:blank#broadcast", T::broadcast},
      {"about:blank", T::external},
      {urls::ScreenshareUrl + "42", T::prompt},
      {urls::StreamDeckPromptUrl + "light", T::prompt},
      {main, T::velto},
      {main + "?fps=24", T::velto},
      {"http://localhost:3000/talk/room", T::velto},
      {"https://localhost:3000/talk", T::external},
      {urls::CorvelApiTesterUrl, T::corvelAPITester},
      {urls::CorvelApiTesterUrl + "?q=1", T::corvelAPITester},
      {main + "?next=" + urls::CorvelApiTesterUrl, T::velto},  // the main-app test comes first
      {"HTTP://VELTO-CLIENT/MINI-REMOTE/INDEX.HTML?THEME=", T::external},
      {urls::OfflineUrl + "https%3A%2F%2Fexample.com", T::external},
      {"", T::external},
  };
  for (const auto& [url, type] : cases) EXPECT_EQ(GetWebAppType(url), type) << url;
}

TEST(WebAppUrls, UrlContainsIsAPlainByteSearch) {
  EXPECT_TRUE(urls::UrlContains("abc", ""));
  EXPECT_TRUE(urls::UrlContains("", ""));
  EXPECT_TRUE(urls::UrlContains("abc", "bc"));
  EXPECT_FALSE(urls::UrlContains("abc", "BC"));
  EXPECT_FALSE(urls::UrlContains("ab", "abc"));
}

}  // namespace
}  // namespace velto
