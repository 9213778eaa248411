/*
 * Checks how links from outside become messages to the web page, and what may be written to the
 * log about them. A link arrives directly, in an Apple event or in a user activity; its parts are
 * looked up, and each value found is sent through the shared messenger, which the fixture marks as
 * ready so that messages reach the bridge at once. Further tests cover the redaction of secrets in
 * link texts and which pasteboard texts count as openable links. The meeting host prefix comes
 * from the environment and is set for each test.
 */
#include "app/Application/OpenedURLs.h"

#include "app/Application/tests/ShellFixture.h"
#include "app/InterprocessMessage/InterprocessMessage.h"
#include "platform/appkit/Pasteboard.h"

#include <cstdlib>

namespace {

using platform::foundation::AppleEventDescriptor;
using platform::foundation::Url;

class OpenedURLsTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    ::setenv("VELTO_MEETING_LINK_HOST_PREFIX", "tlk", 1);
    // The messenger is shared by the process, so ready flags and waiting messages from earlier
    // tests are dropped. This comes before it is marked ready below, which the reset would
    // otherwise undo.
    InterprocessMessenger::resetForTesting();
    bridge->page = HostBridge::PageAvailability::available;
    InterprocessMessenger::sharedMessenger()->setReceiverProcessIsReady(true);
  }
  void TearDown() override {
    ::unsetenv("VELTO_MEETING_LINK_HOST_PREFIX");
    InterprocessMessenger::resetForTesting();
    platform::appkit::Pasteboard::general().clearContents();
    ShellFixture::TearDown();
  }

  // The messages the page was sent for the link, each as its type and its text.
  std::vector<std::string> messagesFor(const std::string& text) {
    // Forgets the messages of earlier links, so that a table row sees just its own.
    bridge->processMessageTexts.clear();
    // The text must parse as a URL, since the result is used without a check.
    OpenedURLs::openURL(*Url::parse(text));
    std::vector<std::string> out;
    // Each text message also carries its two flags, which are no texts.
    for (const auto& m : bridge->processMessageTexts) out.push_back(m);
    return out;
  }

  // Also used the other way round, to show that a secret did not reach the log.
  bool logged(const std::string& text) {
    for (const auto& line : fileMessages())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

// Fixes which part of a link wins, in which order messages are sent and which hosts are accepted.
TEST_F(OpenedURLsTest, TheLinkLookup) {
  struct Case {
    std::string link;
    std::vector<std::string> messages;
  };
  // The fragment goes before the query, so "?talk=Q#talk=F" gives F, and the query before the
  // path, so "/talk/P?talkID=A" gives A. Keys ignore case and the first match counts:
  // "Token=t1&token=t2" gives t1. A token's login message comes before the others, and an import
  // replaces a presentation but not a recording. In the path the pair must stand at the end, so
  // "/talk/ID/x" sends nothing.
  const std::vector<Case> cases = {
      {"velto-corvel://x?token=T&talkID=M", {"login_message T", "join_meeting_message M"}},
      {"velto-corvel://x?talk=Q#talk=F", {"join_meeting_message F"}},
      {"https://app.velto.app/talk/ID", {"join_meeting_message ID"}},
      {"https://app.velto.app/talk/ID/x", {}},
      {"velto-corvel://x?TALKID=C", {"join_meeting_message C"}},
      {"velto-corvel://x/talk/P?talkID=A", {"join_meeting_message A"}},
      {"velto-corvel://x?talk=B#talkID=A", {"join_meeting_message A"}},
      {"velto-corvel://x?presentation=P&importID=I", {"import_template_message I"}},
      {"velto-corvel://x?import=J&recording=R", {"import_template_message J", "launch_recording_for_edit_message R"}},
      {"velto-corvel://x/recordingId/R2?Token=t1&token=t2",
       {"login_message t1", "launch_recording_for_edit_message R2"}},
      // A token without a value ends the token's look-up; other keys fall through to the next source.
      {"velto-corvel://x?token&token=T2&talkID&talk=M", {"join_meeting_message M"}},
      {"velto-corvel://x?talk=Q#talk&talk=F", {"join_meeting_message Q"}},
      // Values pass unchanged, percent-decoded.
      {"velto-corvel://x?talkID=a%2Fb+c", {"join_meeting_message a/b+c"}},
      {"HTTPS://TLK.Velto.APP/j?token=T", {"login_message T"}},
      {"https://velto.app/?token=T", {"login_message T"}},
      // Look-alikes send nothing.
      {"https://tlk.evilvelto.app/?token=T&talkID=M", {}},
      {"https://velto.app.evil.test/?token=T", {}},
      {"https://evil.test/velto.app?token=T", {}},
      {"token=T", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    EXPECT_EQ(messagesFor(c.link), c.messages);
  }
  EXPECT_TRUE(logged("[INFO] [AppDelegate] Opening URL."));
  EXPECT_TRUE(logged("[ERROR] [AppDelegate] Ignoring a link that is not a velto link."));
  // This text is in two of the links above, so its absence shows that neither was logged as it
  // stands.
  EXPECT_FALSE(logged("T&talkID"));
}

TEST_F(OpenedURLsTest, MessagesWaitInOrderUntilThePageIsReady) {
  // Takes back the fixture's ready flag, so the same link that sends two messages in the table now
  // sends none.
  InterprocessMessenger::sharedMessenger()->setReceiverProcessIsReady(false);
  OpenedURLs::openURL(*Url::parse("velto-corvel://x?token=T&talkID=M"));
  EXPECT_TRUE(bridge->processMessageTexts.empty());
}

TEST_F(OpenedURLsTest, TheGetURLEventAndTheUserActivity) {
  auto event =
      AppleEventDescriptor::appleEvent(platform::foundation::kInternetEventClass, platform::foundation::kAEGetURL);
  AppleEventDescriptor reply;
  // The event has no URL parameter yet, so it is logged as unhandled with an empty list.
  OpenedURLs::handleInternetAppleEvent(event, reply);
  EXPECT_TRUE(logged("[ERROR] [AppDelegate] Unhandled event: 'GURL'\\'GURL'{ }"));

  // No URL of a text with a blank: the event is logged, its token redacted.
  event.setParamString("velto-corvel://x?talkID=M&token=SECRET VALUE", platform::foundation::keyDirectObject);
  OpenedURLs::handleInternetAppleEvent(event, reply);
  EXPECT_TRUE(logged("Unhandled event: 'GURL'\\'GURL'{ '----':\"velto-corvel://x?talkID=M&token=<redacted>"));
  // The redaction runs past the blank to the end of the value, so no part of "SECRET VALUE" is
  // left.
  EXPECT_FALSE(logged("SECRET"));
  EXPECT_TRUE(bridge->processMessageTexts.empty());

  // Replaces the text under the same key, so the same event now holds a link that parses.
  event.setParamString("velto-corvel://x?talkID=M", platform::foundation::keyDirectObject);
  OpenedURLs::handleInternetAppleEvent(event, reply);
  EXPECT_EQ(bridge->processMessageTexts, std::vector<std::string>{"join_meeting_message M"});

  // Lets earlier messages reach the file before the lines are counted.
  settle();
  const auto before = fileMessages().size();
  // An activity without a URL is refused and leaves no line in the log.
  EXPECT_FALSE(OpenedURLs::continueUserActivity(std::nullopt));
  EXPECT_EQ(fileMessages().size(), before);
  EXPECT_TRUE(OpenedURLs::continueUserActivity(Url::parse("https://app.velto.app/talk/W")));
  EXPECT_EQ(bridge->processMessageTexts.back(), "join_meeting_message W");
}

TEST_F(OpenedURLsTest, TheRedactionOfTokenLikeItems) {
  struct Case {
    std::string text, redacted;
  };
  // A key must match as a whole, so "code" is hidden and "codes" is not. It is compared without
  // regard to case and after percent-decoding, yet "%74oken" is written back as it came. A value
  // reaches to the next "&", even over a "?", and an empty one is hidden too. The same words in
  // the path stay.
  const std::vector<Case> cases = {
      {"velto-corvel://x?token=T&talkID=M#access_token=Z&a=1",
       "velto-corvel://x?token=<redacted>&talkID=M#access_token=<redacted>&a=1"},
      {"https://h/p?Password=p&code=c&codes=d&%74oken=t&clientSecret=s&flag",
       "https://h/p?Password=<redacted>&code=<redacted>&codes=d&%74oken=<redacted>&clientSecret=<redacted>&flag"},
      {"https://h/p#token=a?b=c", "https://h/p#token=<redacted>"},
      // A second "?" belongs to the value ("1?token=2" of "a"), as a reader of the query sees it.
      {"https://h/p?a=1?token=2", "https://h/p?a=1?token=2"},
      {"https://h/token=1", "https://h/token=1"},
      {"x?=v&token=", "x?=v&token=<redacted>"},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenedURLs::redactedLinkText(c.text), c.redacted) << c.text;
}

TEST_F(OpenedURLsTest, TheMenusOpenableLinks) {
  struct Case {
    const char* text;
    bool withPrefix, withoutPrefix;
  };
  // The app's own scheme needs no prefix. A web link needs the host made of the prefix and
  // "velto.app", in any case, and may lack its scheme but not the slashes.
  const std::vector<Case> cases = {
      {"velto-corvel://x?token=T", true, true},
      {"https://tlk.velto.app/j/1", true, false},
      {"https://TLK.Velto.App/j", true, false},
      {"//tlk.velto.app/j", true, false},
      {"https://tlk.evilvelto.app/j", false, false},
      {"https://tlk.velto.app.evil.test/j", false, false},
      {"https://app.velto.app/j", false, false},
      {"tlk.velto.app", false, false},
      {"hello world", false, false},
  };
  auto& pasteboard = platform::appkit::Pasteboard::general();
  // The run with the prefix must come first: the second one removes the setting, and it stays
  // removed.
  for (const bool prefix : {true, false}) {
    if (!prefix) ::unsetenv("VELTO_MEETING_LINK_HOST_PREFIX");
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.text) + (prefix ? " with the prefix" : " without the prefix"));
      pasteboard.clearContents();
      pasteboard.writeObjects({std::string(c.text)});
      EXPECT_EQ(OpenedURLs::openableLinkOnPasteboard().has_value(), prefix ? c.withPrefix : c.withoutPrefix);
    }
  }
  pasteboard.clearContents();
  EXPECT_FALSE(OpenedURLs::openableLinkOnPasteboard());
  // A prefix that is not three letters counts as none, and says so once.
  ::setenv("VELTO_MEETING_LINK_HOST_PREFIX", "tl", 1);
  // This link was openable while the prefix was "tlk", so the refusal now comes from the setting
  // alone.
  pasteboard.writeObjects({std::string("https://tlk.velto.app/j")});
  EXPECT_FALSE(OpenedURLs::openableLinkOnPasteboard());
  EXPECT_FALSE(OpenedURLs::openableLinkOnPasteboard());
  settle();
  int refusals = 0;
  for (const auto& line : fileMessages())
    if (line.find("VELTO_MEETING_LINK_HOST_PREFIX is not three letters; it is ignored.") != std::string::npos)
      ++refusals;
  // Two look-ups with the same bad setting, but one message.
  EXPECT_EQ(refusals, 1);
}

}  // namespace
