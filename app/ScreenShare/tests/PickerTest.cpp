/*
 * Checks the picker's view controller in a plain window, without the manager: its states, the
 * timing of its refreshes and the delegate calls that a selection leads to. Tests set the capture
 * content, call present() and pump the main loop. A successful appearance makes two queries, one
 * that leads to the loaded state with an empty list and one that fills it, which is why query
 * counts start at 2. Time moves only when a test advances the clock.
 */
#include "app/ScreenShare/ScreenSharePickerViewController.h"
#include "app/ScreenShare/tests/PickerFixture.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Workspace.h"

namespace {

using platform::appkit::makeRect;
using platform::screencapturekit::Error;
using platform::screencapturekit::ErrorCode;
using Kind = ScreenSharePickerViewController::State::Kind;

// Writes each delegate call as one line of text, so a test can compare kind, number and order at
// once.
struct Choices final : ScreenSharePickerViewControllerDelegate {
  std::vector<std::string> calls;
  void screenSharePickerViewController(ScreenSharePickerViewController&, const SCDisplay& display,
                                       const std::optional<std::string>& title) override {
    calls.push_back("display " + std::to_string(display.displayID) + " " + title.value_or("(no title)"));
  }
  void screenSharePickerViewController(ScreenSharePickerViewController&, const SCWindow& window) override {
    calls.push_back("window " + std::to_string(window.windowID));
  }
  void screenSharePickerViewController(ScreenSharePickerViewController&, const AVCaptureDevice& device) override {
    calls.push_back("device " + device.uniqueID);
  }
  void screenSharePickerViewControllerDidCancel(ScreenSharePickerViewController&) override {
    calls.push_back("cancel");
  }
};

class Picker : public PickerFixture {
 protected:
  // Shows the picker in a window of its own: its first query starts.
  void present() {
    picker = ScreenSharePickerViewController::make(7, clock);
    picker->setDelegate(choices);
    // Starts at 10 by 10 so that a test can tell when the size has come from the interface file.
    window = platform::appkit::Window::create(makeRect(0, 0, 10, 10));
    window->setContentViewController(picker);
    window->makeKeyAndOrderFront();
  }
  // Only for the loaded state, as the other states show no list.
  std::shared_ptr<ScreenSharePickerCollectionViewController> list() { return picker->state().controller; }
  // Converts the cell's frame to the window's coordinates and clicks 20 points inside it. A click
  // count of 2 stands for the second press of a double click, so tests send a single click first.
  void clickItem(std::size_t section, std::size_t item, int clickCount = 1) {
    auto cell = list()->collectionView()->item({section, item});
    const auto inWindow = window->contentView()->convert(cell->view()->frame(), list()->collectionView().get());
    app.sendEvent(
        platform::appkit::Event::mouseDown({inWindow.origin.x + 20, inWindow.origin.y + 20}, clickCount, window));
  }

  std::shared_ptr<ScreenSharePickerViewController> picker;
  // The picker does not keep its delegate alive: once this pointer is reset, its actions reach
  // nobody.
  std::shared_ptr<Choices> choices = std::make_shared<Choices>();
  std::shared_ptr<platform::appkit::Window> window;
  const SCWindow notes = PickerFixture::scWindow(11, "Notes", "Editor");
};

TEST_F(Picker, ShowsTheSpinnerThenTheEmptyListThenTheSources) {
  setContent({display()}, {notes});
  // Queries now wait for releaseQuery(), which lets the test look at the picker between the first
  // and the second one.
  capture->holdQueries(true);
  present();
  EXPECT_EQ(picker->state().kind, Kind::updating);
  EXPECT_EQ(picker->contentView(), picker->updatingView);
  EXPECT_EQ(picker->updatingView->superview(), picker->contentViewContainer.get());
  EXPECT_TRUE(picker->updatingProgressIndicator->isAnimating());
  EXPECT_FALSE(picker->createButton->isEnabled());
  EXPECT_EQ(window->frame().size, (platform::appkit::Size{720, 540}));  // the interface file's size

  pump();  // the query runs in a main-thread task
  // The query has started but is held, so the state stays at updating even though the main loop is
  // idle.
  EXPECT_EQ(picker->state().kind, Kind::updating);
  ASSERT_TRUE(capture->releaseQuery());
  pump();
  ASSERT_EQ(picker->state().kind, Kind::loaded);
  EXPECT_FALSE(picker->updatingProgressIndicator->isAnimating());
  EXPECT_EQ(picker->contentView(), list()->view());
  EXPECT_EQ(list()->parent(), picker.get());
  EXPECT_EQ(list()->collectionView()->numberOfSections(), 0u);  // the empty list first

  ASSERT_TRUE(capture->releaseQuery());
  pump();
  // One section for the displays and one for the windows, both from the second query.
  EXPECT_EQ(list()->collectionView()->numberOfSections(), 2u);
  ASSERT_EQ(capture->queries().size(), 2u);
  // Index 1 is the query that fills the list; it leaves out desktop windows and windows that are
  // not on screen.
  EXPECT_TRUE(capture->queries()[1].excludeDesktopWindows);
  EXPECT_TRUE(capture->queries()[1].onScreenWindowsOnly);
}

TEST_F(Picker, DeclinedCaptureShowsThePermissionViewAndOtherFailuresTheError) {
  // Applies to the next query only, so it has to be set before present() starts one.
  capture->failNextQuery(Error(ErrorCode::userDeclined, "The user declined."));
  present();
  pump();
  EXPECT_EQ(picker->state().kind, Kind::permissionsRequired);
  EXPECT_EQ(picker->contentView(), picker->permissionsRequiredView);
  auto& workspace = platform::appkit::Workspace::shared();
  workspace.clearSettingsAddresses();
  // Sends the action by its name, the way a control in the interface file does.
  EXPECT_TRUE(app.sendAction("openSystemPreferences:", picker.get(), nullptr));
  EXPECT_EQ(workspace.settingsAddresses(),
            std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"});
  workspace.clearSettingsAddresses();
  // A declined first query also means that the second one, for the list, is not made.
  EXPECT_EQ(capture->queries().size(), 1u);  // no retry by itself

  // The first window closes before present() replaces both the picker and the window, so the old
  // picker is no longer on screen for the second half.
  window->close();
  capture->failNextQuery(Error(ErrorCode::internalError, "The window server did not answer."));
  present();
  pump();
  EXPECT_EQ(picker->state().kind, Kind::error);
  EXPECT_EQ(picker->contentView(), picker->errorView);
  EXPECT_EQ(picker->errorLabel->stringValue(), "The window server did not answer.");
  EXPECT_FALSE(picker->createButton->isEnabled());
  // Cancelling works from the error state too, and it is the only call the delegate has received
  // from either picker.
  EXPECT_TRUE(app.sendAction("cancel:", picker.get(), nullptr));
  EXPECT_EQ(choices->calls, std::vector<std::string>{"cancel"});
}

TEST_F(Picker, UpdatePassesRefreshTheListOnceASecondAfterTheLast) {
  setContent({display()}, {});
  present();
  pump();
  ASSERT_EQ(picker->state().kind, Kind::loaded);
  ASSERT_EQ(capture->queries().size(), 2u);
  // Passes come at 0, 0.5 and so on up to 4.5 seconds. Each comes before a full second has gone by
  // since the last, so the refresh keeps being put off and the count stays at 2.
  for (int i = 0; i < 10; ++i) {  // an update pass every 0.5 s for 5 s
    app.sendEvent(platform::appkit::Event::applicationDefined(0));
    pump();
    clock.advance(std::chrono::milliseconds(500));
    pump();
  }
  EXPECT_EQ(capture->queries().size(), 2u);
  EXPECT_TRUE(picker->needsScreenShareContentUpdate());
  setContent({display()}, {notes});
  // The clock stands at 5.0 seconds and the last pass was at 4.5, so the refresh is due at 5.5.
  // This step reaches 5.499 and the next one, of a millisecond, sets it off.
  clock.advance(std::chrono::milliseconds(499));
  pump();
  EXPECT_EQ(capture->queries().size(), 2u);
  clock.advance(std::chrono::milliseconds(1));
  pump();
  EXPECT_EQ(capture->queries().size(), 3u);
  EXPECT_EQ(list()->filteredWindows().size(), 1u);
  // Without another update pass nothing is due, so the refresh is not a repeating timer.
  clock.advance(std::chrono::seconds(5));
  pump();
  EXPECT_EQ(capture->queries().size(), 3u);

  // A failing refresh keeps the list.
  capture->failNextQuery(Error(ErrorCode::internalError, "no"));
  // An error like the one that puts a first query into the error state leaves a loaded picker and
  // its one window as they were.
  picker->updateScreenShareContent();
  pump();
  EXPECT_EQ(picker->state().kind, Kind::loaded);
  EXPECT_EQ(list()->filteredWindows().size(), 1u);
}

TEST_F(Picker, TheCreateButtonConfirmsTheSelectionAndADoubleClickConfirmsAtOnce) {
  setContent({display(5), display(9, 1280, 800)}, {notes});
  present();
  pump();
  EXPECT_FALSE(picker->createButton->isEnabled());
  // Section 0 holds the displays, so item 1 is display 9. A single click only selects; the
  // delegate hears of it through the button.
  clickItem(0, 1);
  EXPECT_TRUE(picker->createButton->isEnabled());
  EXPECT_TRUE(picker->createButton->performClick());
  // Display 9 has no screen of its own: no title.
  EXPECT_EQ(choices->calls, std::vector<std::string>{"display 9 (no title)"});

  // Cleared by the user (a click beside the items): the button goes off.
  app.sendEvent(platform::appkit::Event::mouseDown({700, 150}, 1, window));
  // Clearing the selection has to disable the button as well, or it could confirm a source that is
  // no longer selected.
  EXPECT_FALSE(picker->selectedSource());
  EXPECT_FALSE(picker->createButton->isEnabled());
  EXPECT_FALSE(picker->createButton->performClick());

  // Four clicks add just two calls: the single clicks select, and only those with a count of 2
  // confirm.
  clickItem(0, 0);
  clickItem(0, 0, 2);
  clickItem(1, 0);
  clickItem(1, 0, 2);
  EXPECT_EQ(choices->calls,
            (std::vector<std::string>{"display 9 (no title)", "display 5 Studio Display", "window 11"}));

  // Without a delegate nothing is called.
  choices.reset();
  // Both actions are called with the delegate already gone, so they must check for it first.
  picker->create(nullptr);
  picker->cancel(nullptr);
}

TEST_F(Picker, SettingTheSameStateAgainChangesNothing) {
  setContent({display()}, {});
  present();
  pump();
  // The copy keeps the list controller alive, so it can still be compared after the picker has
  // replaced it.
  const auto state = picker->state();
  picker->updateScreenShareContent();
  pump();
  // Equal states mean the same list controller, so a refresh fills the existing list again and
  // does not build a new one.
  EXPECT_EQ(picker->state(), state);
  EXPECT_EQ(picker->children().size(), 1u);
  // A second appearance runs a new first query and replaces the list.
  window->orderOut();
  window->orderFront();
  pump();
  EXPECT_EQ(picker->state().kind, Kind::loaded);
  EXPECT_NE(picker->state().controller, state.controller);
  // The old controller has to leave when the new one enters, or children would pile up with each
  // appearance.
  EXPECT_EQ(picker->children().size(), 1u);
  EXPECT_EQ(state.controller->parent(), nullptr);
}

}  // namespace
