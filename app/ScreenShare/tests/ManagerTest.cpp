/*
 * Checks how the manager puts the picker up as a sheet on the main window and turns a choice or a
 * cancel into a ScreenShareReply. The fixture passes it a handler that records the replies, and
 * with each one whether the sheet was still attached. Tests show the picker, pump the main loop
 * where they need its content, then call the manager's delegate methods directly or use the
 * picker's own actions.
 */
#include "app/ScreenShare/ScreenSharePickerManager.h"
#include "app/ScreenShare/tests/PickerFixture.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Event.h"

namespace {

using platform::appkit::makeRect;
using platform::foundation::Notification;
using Kind = ScreenSharePickerViewController::State::Kind;

class Manager : public PickerFixture {
 protected:
  void SetUp() override {
    PickerFixture::SetUp();
    app.registerWindowClass("NativeWidgetMacNSWindow");
    mainWindow = platform::appkit::Window::create(makeRect(0, 0, 1200, 800), "NativeWidgetMacNSWindow");
    // A request needs a main window to attach its sheet to, so the window is in front before a
    // test makes one.
    mainWindow->makeKeyAndOrderFront();
  }
  // Null when the main window has no sheet or when the sheet's controller is of another type.
  std::shared_ptr<ScreenSharePickerViewController> picker() {
    auto sheet = mainWindow->attachedSheet();
    return sheet ? std::dynamic_pointer_cast<ScreenSharePickerViewController>(sheet->contentViewController()) : nullptr;
  }
  void showAndLoad(std::int64_t request) {
    // The sheet is attached when this call returns; the pump is there for the content query, which
    // runs as a main-loop task.
    manager->showScreenSharePicker(request);
    pump();
  }

  std::vector<ScreenShareReply> replies;
  // Whether the sheet was still attached when each reply went out.
  std::vector<bool> sheetAttached;
  // The handler uses mainWindow, which is declared further down. That works because the handler
  // runs only when a reply goes out, long after SetUp has filled the window in.
  std::shared_ptr<ScreenSharePickerManager> manager = std::make_shared<ScreenSharePickerManager>(
      [this](const ScreenShareReply& reply) {
        replies.push_back(reply);
        // This has to be read inside the handler: once the manager's method has returned, the
        // sheet is gone and the order of reply and close can no longer be seen.
        sheetAttached.push_back(mainWindow->attachedSheet() != nullptr);
      },
      clock);
  // A browser window: the one sheets go to.
  std::shared_ptr<platform::appkit::Window> mainWindow;
};

TEST_F(Manager, AChoiceIsRepliedBeforeTheSheetCloses) {
  setContent({display(5), display(9)}, {scWindow(11, "Notes", "Editor"), scWindow(12, std::nullopt, "Browser")});
  struct Case {
    std::function<void(ScreenSharePickerViewController&)> choose;
    ScreenShareReply reply;
  };
  const SCWindow untitled = scWindow(12, std::nullopt, "Browser");
  const SCWindow orphan = scWindow(13, "Orphan", std::nullopt);
  // The reply starts with 0 for a choice or 1 for a cancel, then the request number, then 1 for a
  // display, 2 for a window or 0 for neither. Display 4294967295 is the largest 32-bit number and
  // shows that the number is written unsigned, not as -1. That display and window 13 are not in
  // the content, so the manager replies from the source it is handed.
  const std::vector<Case> cases = {
      {[&](auto& p) { manager->screenSharePickerViewController(p, display(5), std::string("Studio Display")); },
       {0, 7, 1, "screen:5:0", "Studio Display", std::nullopt}},
      {[&](auto& p) { manager->screenSharePickerViewController(p, display(4294967295u), std::nullopt); },
       {0, 7, 1, "screen:4294967295:0", "Unknown", std::nullopt}},
      {[&](auto& p) { manager->screenSharePickerViewController(p, scWindow(11, "Notes", "Editor")); },
       {0, 7, 2, "window:11:0", "Notes", "Editor"}},
      {[&](auto& p) { manager->screenSharePickerViewController(p, untitled); },
       {0, 7, 2, "window:12:0", "Unknown", "Browser"}},
      {[&](auto& p) { manager->screenSharePickerViewController(p, orphan); },
       {0, 7, 2, "window:13:0", "Orphan", "Unknown"}},
      {[&](auto& p) { manager->screenSharePickerViewControllerDidCancel(p); },
       {1, 7, 0, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.argument.value_or("cancel"));
    replies.clear();
    showAndLoad(7);
    auto shown = picker();
    ASSERT_TRUE(shown);
    // Held here so that the sheet can still be examined after it has left the main window.
    auto sheet = mainWindow->attachedSheet();
    sheetAttached.clear();
    c.choose(*shown);
    EXPECT_EQ(replies, std::vector<ScreenShareReply>{c.reply});
    EXPECT_EQ(sheetAttached, std::vector<bool>{true});
    EXPECT_FALSE(mainWindow->attachedSheet());
    EXPECT_TRUE(sheet->isClosed());
    EXPECT_FALSE(sheet->isReleasedWhenClosed());
  }
}

// With a capture device the sheet closes as for other choices, but the reply handler is not
// called.
TEST_F(Manager, ADeviceChoiceClosesTheSheetWithoutAReply) {
  showAndLoad(3);
  manager->screenSharePickerViewController(*picker(), AVCaptureDevice{});
  EXPECT_TRUE(replies.empty());
  EXPECT_FALSE(mainWindow->attachedSheet());
}

TEST_F(Manager, WithoutAMainWindowOrWithASheetOnItTheRequestIsDroppedWithAFaultLine) {
  showAndLoad(1);
  auto first = picker();
  showAndLoad(2);  // the first stays
  EXPECT_EQ(picker(), first);
  // Closes every window but the sheet's own, then orders that one out. The application is left
  // without a main window while the first picker stays alive for the cancel at the end.
  for (const auto& w : app.orderedWindows())
    if (w != first->view()->window()->shared_from_this()) w->close();
  first->view()->window()->orderOut();
  manager->showScreenSharePicker(3);
  EXPECT_TRUE(replies.empty());
  const auto lines = fileMessages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(messages(), (std::vector<std::string>{"Can't show share sheet as main window already has a share sheet.",
                                                  "Couldn't find main window to attach share sheet."}));
  // messages() strips the level from a line, so the level is checked on the raw line, where it
  // comes first.
  EXPECT_EQ(lines[0].rfind("[FAULT] ", 0), 0u);
  // The first request's picker is still usable.
  first->cancel(nullptr);
  EXPECT_EQ(replies, (std::vector<ScreenShareReply>{{1, 1, 0, std::nullopt, std::nullopt, std::nullopt}}));
}

TEST_F(Manager, ThePickerInTheNotificationsObjectIsOnlyForIntegers) {
  // The 32-bit, the long and the double value all arrive as request 7. The string "7" is not
  // parsed as a number, and a notification without an object shows nothing.
  const std::vector<std::pair<Notification, bool>> cases = {
      {Notification(kShowScreensharePickerNotification, std::int32_t{7}), true},
      {Notification(kShowScreensharePickerNotification, 7L), true},
      {Notification(kShowScreensharePickerNotification, 7.0), true},
      {Notification(kShowScreensharePickerNotification, std::string("7")), false},
      {Notification(kShowScreensharePickerNotification), false},
  };
  for (const auto& [notification, shown] : cases) {
    manager->showScreenSharePicker(notification);
    EXPECT_EQ(picker() != nullptr, shown);
    if (auto p = picker()) {
      EXPECT_EQ(p->requestID(), 7);
      // Without this cancel the sheet would stay up and the next case would be refused for that
      // reason, not for its own object.
      p->cancel(nullptr);
    }
  }
}

TEST_F(Manager, TheObservationShowsThePickerOnALaterTurnOfTheMainLoop) {
  platform::observe::SubscriptionSet subscriptions;
  int made = 0;
  std::shared_ptr<ScreenSharePickerManager> lazy;
  // The function is asked for the manager when a request is handled, so the manager can be made on
  // first use. The count shows that one request asks once.
  observeScreenSharePickerRequests(platform::foundation::NotificationCenter::defaultCenter(), subscriptions, [&] {
    ++made;
    if (!lazy) lazy = manager;
    return lazy;
  });
  platform::foundation::NotificationCenter::defaultCenter().post(
      Notification(kShowScreensharePickerNotification, std::int32_t{7}));
  // post() has returned and there is still no sheet, so the observer does not show the picker
  // inside the poster's call.
  EXPECT_FALSE(picker());
  pump();
  ASSERT_TRUE(picker());
  EXPECT_EQ(made, 1);
  // The function refers to local variables that are destroyed before subscriptions, which was
  // declared first, so it is dropped while they still exist.
  subscriptions.clear();
}

TEST_F(Manager, InARealRunTheSheetListsTheSourcesAndCancels) {
  setContent({display()}, {scWindow(11, "Notes", "Editor")});
  // Takes over from the fixture's responder, which leaves sheets unanswered. This one writes out
  // what the sheet shows and then cancels it, which is where the reply below comes from.
  platform::appkit::ScopedSheetResponder logging(std::make_shared<platform::appkit::LoggingSheetResponder>());
  ::testing::internal::CaptureStderr();
  manager->showScreenSharePicker(7);
  pump();
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(written,
            "Sheet: (untitled)\n"
            "Sheet: Screen-share request 7: 1 displays and 1 windows to share\n"
            "Sheet:   display 5: Studio Display\n"
            "Sheet:   window 11: Editor - Notes\n"
            "Sheet: Screen-share request 7: nobody is at the screen to choose; cancelled\n");
  EXPECT_EQ(replies, (std::vector<ScreenShareReply>{{1, 7, 0, std::nullopt, std::nullopt, std::nullopt}}));
  EXPECT_FALSE(mainWindow->attachedSheet());
}

// This controller was never put in a window, so there is no sheet to end; the call logs that and
// returns.
TEST_F(Manager, AControllerWithoutAWindowCannotBeClosed) {
  auto loose = ScreenSharePickerViewController::make(4, clock);
  manager->closeScreenSharePicker(*loose, 0);
  EXPECT_EQ(messages(), std::vector<std::string>{"Can't close share sheet because view window is unavailable."});
}

}  // namespace
