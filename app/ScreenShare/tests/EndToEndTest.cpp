/*
 * Drives a screen-share request from the page's process message to the reply the page receives,
 * with the real picker sheet in between. A test opens a main window, marks the receiving process
 * as ready, sends the request, acts on the picker in the sheet and compares what received()
 * collects. The fixture replaces process-wide state, such as the screens, the shell sink and the
 * messenger, so TearDown has to undo it before the next test runs.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/Application/ApplicationExtensions.h"
#include "app/Interop/ShellBridge.h"
#include "app/Interop/tests/ShellHostFixture.h"
#include "app/InterprocessMessage/InterprocessMessage.h"
#include "app/ScreenShare/ScreenSharePickerManager.h"
#include "browser/ShellSink.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/SheetResponder.h"
#include "platform/foundation/Bundle.h"
#include "platform/screencapturekit/testing/ScriptedCaptureSource.h"

namespace {

using platform::appkit::makeRect;

// The page asks for screen-share media over the in-process host; the shell's bridge posts the
// notification, the application's observation shows the picker on the browser window, and the
// reply reaches the page through the interprocess messenger.
class ScreenShareEndToEnd : public shelltesting::ShellHostFixture {
 protected:
  void SetUp() override {
    ShellHostFixture::SetUp();
    const auto bundle = platform::foundation::Bundle::main()->bundleURL();
    // copy_file without options fails when the target exists, so this counts on a bundle directory
    // that does not hold these files yet. The base SetUp has to run first, because the path comes
    // from the main bundle in force at this point.
    for (const char* name : {"ScreenSharePickerViewController.json", "ScreenSharePickerCollectionViewController.json",
                             "ScreenSharePickerCollectionViewItem.json"})
      std::filesystem::copy_file(std::filesystem::path(VELTO_SOURCE_DIR) / "resources" / name, bundle / name);
    savedScreens = platform::appkit::Screen::screens();
    // The screen number 5 matches the display numbered 5 in the capture content below. That match
    // is what gives the display its title "Studio Display" in the reply.
    platform::appkit::Screen::setScreens({std::make_shared<platform::appkit::Screen>(
        makeRect(0, 0, 1920, 1080), "Studio Display",
        platform::appkit::Screen::DeviceDescription{{"NSScreenNumber", std::uint32_t{5}}})});
    InterprocessMessenger::resetForTesting();
    InterprocessMessenger::setClockForTesting(clock);
    ShellBridge::installHostSink();
    // The callback reads manager when a request arrives and holds a pointer to the fixture, so the
    // subscription must not outlive the fixture.
    observeScreenSharePickerRequests(platform::foundation::NotificationCenter::defaultCenter(), subscriptions,
                                     [this] { return manager; });
    platform::screencapturekit::ShareableContent content;
    content.displays = {SCDisplay{5, makeRect(0, 0, 1920, 1080)}};
    SCWindow notes;
    notes.windowID = 11;
    notes.title = "Notes";
    notes.owningApplication = platform::screencapturekit::RunningApplication{"Editor", "", 1};
    notes.frame = makeRect(100, 100, 800, 600);
    notes.isOnScreen = true;
    // The copy keeps the application and the frame; only the number and the missing title differ.
    // It covers the reply's fallback title, "Unknown".
    SCWindow untitled = notes;
    untitled.windowID = 12;
    untitled.title.reset();
    content.windows = {notes, untitled};
    capture->setContent(content);
  }
  void TearDown() override {
    // Subscriptions go first, so that a notification posted during the teardown cannot bring up
    // another picker. The sheets close next, and settling runs the work this leaves behind while
    // the messenger and the sink are still in place.
    subscriptions.clear();
    for (const auto& w : platform::appkit::Application::shared().orderedWindows())
      if (w->sheetParent()) w->close();
    settle();
    InterprocessMessenger::resetForTesting();
    client::shell::SetSink(nullptr);
    platform::appkit::Screen::setScreens(savedScreens);
    ShellHostFixture::TearDown();
  }

  // The page's request, as its frame sends it: [identifier, screens, windows].
  void request(CefRefPtr<CefFrame> frame, int id) {
    driver().sendProcessMessage(frame, "getScreenshareMedia", {id, true, true});
    // The picker comes up on a later turn of the main loop and its list loads after that, so
    // settling here lets callers look at picker() straight away.
    settle();
  }
  // Null means either that there is no main window or that it has no sheet.
  std::shared_ptr<platform::appkit::Window> sheet() {
    auto main = currentMainWindow(platform::appkit::Application::shared());
    return main ? main->attachedSheet() : nullptr;
  }
  std::shared_ptr<ScreenSharePickerViewController> picker() {
    auto s = sheet();
    return s ? std::dynamic_pointer_cast<ScreenSharePickerViewController>(s->contentViewController()) : nullptr;
  }
  // A click on a listed source in the sheet.
  void click(std::size_t section, std::size_t item) {
    // Needs a picker in the loaded state, since the list controller is taken from the state
    // without a check.
    auto list = picker()->state().controller;
    auto cell = list->collectionView()->item({section, item});
    // A failed assertion returns from this helper only; the calling test goes on with its next
    // line.
    ASSERT_TRUE(cell);
    auto window = sheet();
    // The cell's frame is in the collection view's coordinates while the event wants a place in
    // the window, hence the conversion. The 20 points added below move the click from the cell's
    // corner to its inside.
    const auto at = window->contentView()->convert(cell->view()->frame(), list->collectionView().get());
    platform::appkit::Application::shared().sendEvent(
        platform::appkit::Event::mouseDown({at.origin.x + 20, at.origin.y + 20}, 1, window));
  }

  // What the page received, each as its name and its arguments.
  std::vector<std::string> received() {
    std::vector<std::string> out;
    auto frame = mainFrame();
    if (!frame) return out;
    for (const auto& m : driver().messagesSentTo(frame)) {
      std::string text = m->GetName().ToString();
      // Messages with other names are left out. For the rest the argument list takes the place of
      // the name, so a cancel of request 7 becomes "[false, 7]".
      if (text != "getScreenshareMedia_success") continue;
      auto args = m->GetArgumentList();
      text = "[";
      for (std::size_t i = 0; i < args->GetSize(); ++i) {
        auto v = args->GetValue(i);
        if (i) text += ", ";
        switch (v->GetType()) {
          case VTYPE_STRING:
            text += "\"" + v->GetString().ToString() + "\"";
            break;
          case VTYPE_BOOL:
            text += v->GetBool() ? "true" : "false";
            break;
          case VTYPE_INT:
            text += std::to_string(v->GetInt());
            break;
          case VTYPE_NULL:
            text += "null";
            break;
          default:
            // A value of an unexpected type shows up as a question mark, so it fails the
            // comparison and does not vanish from the text.
            text += "?";
        }
      }
      out.push_back(text + "]");
    }
    return out;
  }

  platform::screencapturekit::testing::ScopedCaptureSource capture;
  platform::appkit::ScopedSheetResponder sheets;
  platform::observe::SubscriptionSet subscriptions;
  // Made without a reply handler, unlike the one in the manager tests, so its replies take the
  // default way through the messenger to the page.
  std::shared_ptr<ScreenSharePickerManager> manager = std::make_shared<ScreenSharePickerManager>();
  std::vector<std::shared_ptr<platform::appkit::Screen>> savedScreens;
};

// The cases run one after another on the same window with the same request number. Each must
// therefore leave the window without a sheet, or the next request would be refused.
TEST_F(ScreenShareEndToEnd, ThePageGetsTheChoiceOrTheCancel) {
  auto frame = openMainWindow();
  ASSERT_TRUE(frame);
  InterprocessMessenger::sharedMessenger()->setReceiverProcessIsReady(true);
  struct Case {
    std::size_t section, item;  // what is clicked; no section: cancel
    std::string reply;
  };
  // Section 0 holds the displays and section 1 the windows. Windows are ordered by their listed
  // text, so window 12, listed as "Editor", is item 0 although the content names window 11 first.
  const std::vector<Case> cases = {
      {0, 0, R"([true, 7, "screen", "screen:5:0", "Studio Display"])"},
      // Listed as "Editor", then "Editor - Notes".
      {1, 0, R"([true, 7, "desktop", "window:12:0", "Unknown", "Editor"])"},
      {1, 1, R"([true, 7, "desktop", "window:11:0", "Notes", "Editor"])"},
      {std::size_t(-1), 0, "[false, 7]"},
  };
  // received() returns the replies of the earlier cases too, so the expectation grows by one each
  // time. A reply sent twice would show up in the same case.
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    request(frame, 7);
    auto shown = picker();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->state().kind, ScreenSharePickerViewController::State::Kind::loaded);
    if (c.section == std::size_t(-1)) {
      shown->cancel(nullptr);
    } else {
      click(c.section, c.item);
      // performClick answers false while the button is disabled, so this also checks that the
      // click above selected something.
      ASSERT_TRUE(shown->createButton->performClick());
    }
    settle();
    expected.push_back(c.reply);
    EXPECT_EQ(received(), expected);
    EXPECT_FALSE(sheet());
  }
}

// The second request neither replaces the sheet nor waits for it to close: it leaves one log line,
// and the page hears nothing about number 2.
TEST_F(ScreenShareEndToEnd, ASecondRequestWhileTheSheetIsUpGetsNoReply) {
  auto frame = openMainWindow();
  InterprocessMessenger::sharedMessenger()->setReceiverProcessIsReady(true);
  request(frame, 1);
  auto first = picker();
  ASSERT_TRUE(first);
  request(frame, 2);
  EXPECT_EQ(picker(), first);
  EXPECT_EQ(logLinesWith("Can't show share sheet as main window already has a share sheet.").size(), 1u);
  first->cancel(nullptr);
  settle();
  // Comparing the whole list shows that cancelling the first picker answers number 1 and does not
  // answer number 2 as well.
  EXPECT_EQ(received(), std::vector<std::string>{"[false, 1]"});
}

}  // namespace
