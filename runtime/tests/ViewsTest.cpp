/*
 * Builds windows, layouts, overlays, menus and popups and compares their geometry and callbacks
 * with worked values on a 1920 x 1080 screen. Set-up goes through a delegate's window-created
 * callback, which runs inside CreateTopLevelWindow, so what it adds or places is there when the
 * call returns. The tests then act through the views, the platform window or the fixture's driver,
 * and read back bounds or the delegate's list of events. Views rectangles count from the top left
 * and platform frames from the bottom left, so one place has two y values. Work that the runtime
 * puts off, such as the layout after hiding a view, needs pump() before it can be checked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/appkit/Application.h"
#include "runtime/include/views/CefBrowserView.h"
#include "runtime/include/views/CefButton.h"
#include "runtime/include/views/CefTextfield.h"
#include "runtime/include/views/CefWindow.h"
#include "runtime/tests/RuntimeFixture.h"

namespace runtime::testing {
namespace {

using ::testing::ElementsAre;

// A window delegate that runs a lambda when the window is created.
class Delegate : public CefWindowDelegate, public CefMenuButtonDelegate, public CefMenuModelDelegate {
 public:
  // May stay empty, in which case the window is created with no further set-up. Lambdas that
  // capture locals by reference are fine here because they run before the creating call returns.
  std::function<void(CefRefPtr<CefWindow>)> created;
  CefSize minimum;
  std::vector<std::string> events;

  void OnWindowCreated(CefRefPtr<CefWindow> w) override {
    if (created) created(w);
  }
  // The same object also serves as a button delegate, so the type check keeps the window's minimum
  // from being applied to buttons, which get an empty size instead.
  CefSize GetMinimumSize(CefRefPtr<CefView> view) override {
    return view->GetTypeString() == "Window" ? minimum : CefSize();
  }
  // Returning true marks the key as handled, so a matching key press leaves an accelerator event
  // and no key event behind it.
  bool OnAccelerator(CefRefPtr<CefWindow>, int command_id) override {
    events.push_back("accelerator " + std::to_string(command_id));
    return true;
  }
  // Returning false leaves the key unhandled, which is what makes pressKey() report false for a
  // plain key.
  bool OnKeyEvent(CefRefPtr<CefWindow>, const CefKeyEvent& e) override {
    events.push_back("key " + std::to_string(e.windows_key_code));
    return false;
  }
  void OnMenuButtonPressed(CefRefPtr<CefMenuButton> button, const CefPoint& point,
                           CefRefPtr<CefMenuButtonPressedLock>) override {
    // The state is read during the callback, while the pressed lock is still held. The lock is not
    // stored, so the button is back to normal once this returns.
    events.push_back("menu-button " + std::to_string(point.x) + "," + std::to_string(point.y) +
                     (button->GetState() == CEF_BUTTON_STATE_PRESSED ? " pressed" : ""));
  }
  void OnButtonPressed(CefRefPtr<CefButton> button) override {
    events.push_back("button " + std::to_string(button->GetID()));
  }
  void ExecuteCommand(CefRefPtr<CefMenuModel>, int command_id, cef_event_flags_t) override {
    events.push_back("command " + std::to_string(command_id));
  }
  void OnWindowActivationChanged(CefRefPtr<CefWindow>, bool active) override {
    events.push_back(active ? "active" : "inactive");
  }
  void OnWindowBoundsChanged(CefRefPtr<CefWindow>, const CefRect& bounds) override { lastBounds = bounds; }
  CefRect lastBounds;

  IMPLEMENT_REFCOUNTING(Delegate);
};

class RuntimeViews : public RuntimeFixture {
 protected:
  void SetUp() override {
    // The base set-up has to come before start(). Test bodies can then create windows straight
    // away.
    RuntimeFixture::SetUp();
    start();
  }
};

TEST_F(RuntimeViews, EachWindowIsAnApplicationWindowOfTheBrowserWindowClass) {
  auto& app = platform::appkit::Application::shared();
  CefRefPtr<Delegate> d = new Delegate();
  d->created = [](CefRefPtr<CefWindow> w) { w->SetBounds(CefRect(10, 20, 640, 480)); };
  auto window = CefWindow::CreateTopLevelWindow(d);
  EXPECT_TRUE(app.isWindowClassLoaded("NativeWidgetMacNSWindow"));
  auto native = driver().nativeWindow(window);
  ASSERT_NE(native, nullptr);
  EXPECT_EQ(native->className(), "NativeWidgetMacNSWindow");
  // Platform frames count from the bottom of the 1920 x 1080 screen: 1080 - (20 + 480).
  EXPECT_EQ(native->frame(), platform::appkit::makeRect(10, 580, 640, 480));
  EXPECT_EQ(app.orderedWindows().front(), native);
  EXPECT_EQ(window->GetWindowHandle(), native->contentView());
  EXPECT_FALSE(native->isVisible());

  window->Show();
  EXPECT_TRUE(native->isVisible());
  EXPECT_TRUE(window->IsActive());
  // A frame changed on the platform side shows in the window's bounds and reaches the delegate;
  // growing keeps the bottom-left corner.
  native->setMinSize({700, 500});
  // The frame was at (10, 580) from the bottom and grows to 700 x 500 from that corner. Its top is
  // then at 580 + 500 = 1080, the screen's top edge, so the Views y is 0.
  EXPECT_EQ(window->GetBounds(), CefRect(10, 0, 700, 500));
  native->setFrame(platform::appkit::makeRect(100, 80, 800, 600));
  // The y is turned over again: 1080 - (80 + 600) = 400.
  EXPECT_EQ(d->lastBounds, CefRect(100, 400, 800, 600));

  // Full screen asked of the platform window takes the Views window into it and back.
  native->toggleFullScreen(nullptr);
  EXPECT_TRUE(window->IsFullscreen());
  EXPECT_EQ(window->GetBounds(), CefRect(0, 0, 1920, 1080));
  native->toggleFullScreen(nullptr);
  EXPECT_FALSE(window->IsFullscreen());
  // Leaving full screen brings back the bounds from before it, not the ones the window was created
  // with.
  EXPECT_EQ(window->GetBounds(), CefRect(100, 400, 800, 600));

  // The close button's way goes through the Views window.
  native->performClose(nullptr);
  EXPECT_TRUE(native->isClosed());
  // A closed window must also leave the application's window list, and the Views window gives up
  // its handle.
  EXPECT_EQ(std::find(app.orderedWindows().begin(), app.orderedWindows().end(), native), app.orderedWindows().end());
  EXPECT_EQ(window->GetWindowHandle(), nullptr);
}

TEST_F(RuntimeViews, AnUnplacedWindowTakesItsPreferredSizeCentredAndKeepsItsMinimum) {
  CefRefPtr<Delegate> d = new Delegate();
  d->minimum = CefSize(300, 200);
  CefRefPtr<CefPanel> content;
  d->created = [&](CefRefPtr<CefWindow> w) {
    content = CefPanel::CreatePanel(nullptr);
    w->AddChildView(CefTextfield::CreateTextfield(nullptr));  // 200 x 28
  };
  auto window = CefWindow::CreateTopLevelWindow(d);
  // The preferred size is below the minimum: the minimum wins, centred on the 1920 x 1080 display.
  EXPECT_EQ(window->GetBounds(), CefRect(810, 440, 300, 200));
  // A size below the minimum is raised to it in both directions, so 100 x 100 becomes 300 x 200.
  window->SetSize(CefSize(100, 100));
  EXPECT_EQ(window->GetSize(), CefSize(300, 200));
  window->CenterWindow(CefSize(800, 600));
  // Centring takes the given size, which is above the minimum: (1920 - 800) / 2 = 560 and (1080 -
  // 600) / 2 = 240.
  EXPECT_EQ(window->GetBounds(), CefRect(560, 240, 800, 600));
  window->Maximize();
  EXPECT_EQ(window->GetBounds(), CefRect(0, 0, 1920, 1080));
  window->Restore();
  EXPECT_EQ(window->GetBounds(), CefRect(560, 240, 800, 600));
}

TEST_F(RuntimeViews, BoxLayoutsGiveFixedMetrics) {
  CefRefPtr<Delegate> d = new Delegate();
  std::vector<CefRefPtr<CefLabelButton>> buttons;
  CefRefPtr<CefTextfield> location;
  CefRefPtr<CefMenuButton> menu;
  CefRefPtr<CefPanel> toolbar;
  CefRefPtr<CefBrowserView> view;
  d->created = [&](CefRefPtr<CefWindow> w) {
    CefBoxLayoutSettings column;
    // The gap shows up below as the browser view's y: 28 for the toolbar plus 2 makes 30.
    column.between_child_spacing = 2;
    auto window_layout = w->SetToBoxLayout(column);
    toolbar = CefPanel::CreatePanel(nullptr);
    CefBoxLayoutSettings row;
    row.horizontal = 1;
    auto toolbar_layout = toolbar->SetToBoxLayout(row);
    for (const char* label : {"Back", "Forward", "Reload", "Stop"}) {
      buttons.push_back(CefLabelButton::CreateLabelButton(d, label));
      toolbar->AddChildView(buttons.back());
    }
    location = CefTextfield::CreateTextfield(nullptr);
    menu = CefMenuButton::CreateMenuButton(d, "");
    toolbar->AddChildView(location);
    toolbar->AddChildView(menu);
    // Flex belongs to a child of the layout's panel, so the field is added before its flex is set.
    // With the other children at flex 0, it absorbs the spare width.
    toolbar_layout->SetFlexForView(location, 1);
    view = CefBrowserView::CreateBrowserView(nullptr, "", CefBrowserSettings(), nullptr, nullptr, nullptr);
    w->AddChildView(toolbar);
    w->AddChildView(view);
    window_layout->SetFlexForView(view, 1);
    w->SetBounds(CefRect(0, 0, 800, 600));
  };
  auto window = CefWindow::CreateTopLevelWindow(d);
  // Label buttons: 8 px a character between 8 px margins, 28 px high.
  EXPECT_EQ(buttons[0]->GetPreferredSize(), CefSize(48, 28));
  // Seven characters: 7 * 8 + 2 * 8 = 72. The empty menu button below has just its two margins,
  // 16.
  EXPECT_EQ(buttons[1]->GetPreferredSize(), CefSize(72, 28));
  EXPECT_EQ(menu->GetPreferredSize(), CefSize(16, 28));
  // The ampersand marks the mnemonic and takes no width, so four characters count: 4 * 8 + 16 =
  // 48.
  EXPECT_EQ(CefLabelButton::CreateLabelButton(nullptr, "E&xit")->GetPreferredSize(), CefSize(48, 28));
  EXPECT_EQ(toolbar->GetBounds(), CefRect(0, 0, 800, 28));
  EXPECT_EQ(view->GetBounds(), CefRect(0, 30, 800, 570));
  EXPECT_EQ(buttons[1]->GetBounds(), CefRect(48, 0, 72, 28));
  // The four buttons take 48 + 72 + 64 + 48 = 232, which is the field's x. The menu button keeps
  // 16 at the end, leaving 800 - 232 - 16 = 552.
  EXPECT_EQ(location->GetBounds(), CefRect(232, 0, 552, 28));  // the flex takes what is left
  EXPECT_EQ(menu->GetBounds(), CefRect(784, 0, 16, 28));

  // Equal button sizes through their minimum, as a toolbar does it.
  for (auto& b : buttons) b->SetMinimumSize(CefSize(72, 28));
  // Asks for the layout at once, so the new minimum sizes can be checked without a turn of the
  // loop.
  window->Layout();
  EXPECT_EQ(buttons[3]->GetBounds(), CefRect(216, 0, 72, 28));
  EXPECT_EQ(location->GetBounds().width, 800 - 4 * 72 - 16);
  // The point is converted in place: the view starts at y 30, so 5 becomes 35. The window itself
  // sits at the screen's origin, so window and screen coordinates agree in the next check.
  CefPoint p(5, 5);
  ASSERT_TRUE(view->ConvertPointToWindow(p));
  EXPECT_EQ(p, CefPoint(5, 35));
  EXPECT_EQ(view->GetBoundsInScreen(), CefRect(0, 30, 800, 570));

  // A resize lays the window out again.
  window->SetSize(CefSize(1000, 700));
  EXPECT_EQ(view->GetBounds(), CefRect(0, 30, 1000, 670));
  // Structural changes lay out on the next turn of the loop.
  toolbar->SetVisible(false);
  // The old position still holds here, which shows that hiding the toolbar did not lay out at
  // once.
  EXPECT_EQ(view->GetBounds().y, 30);
  pump();
  // A hidden child gives up its height and also the spacing after it, so the view starts at 0
  // rather than 2.
  EXPECT_EQ(view->GetBounds(), CefRect(0, 0, 1000, 700));
}

TEST_F(RuntimeViews, OverlaysDockToTheirCornerAndStartHidden) {
  CefRefPtr<Delegate> d = new Delegate();
  d->created = [](CefRefPtr<CefWindow> w) { w->SetBounds(CefRect(0, 0, 600, 400)); };
  auto window = CefWindow::CreateTopLevelWindow(d);
  auto panel = CefPanel::CreatePanel(nullptr);
  CefBoxLayoutSettings row;
  row.horizontal = 1;
  panel->SetToBoxLayout(row);
  for (const char* label : {"-", "o", "X"}) panel->AddChildView(CefLabelButton::CreateLabelButton(nullptr, label));
  auto top_right = window->AddOverlayView(panel, CEF_DOCKING_MODE_TOP_RIGHT, true);
  ASSERT_NE(top_right, nullptr);
  EXPECT_FALSE(top_right->IsVisible());
  // Three one-character buttons of 8 + 16 = 24 make the panel 72 wide, and it sits flush with the
  // right edge.
  EXPECT_EQ(top_right->GetBounds(), CefRect(600 - 72, 0, 72, 28));
  // The insets are top, left, bottom, right: 4 moves the overlay down and 6 moves it in from the
  // right edge.
  top_right->SetInsets(CefInsets(4, 0, 0, 6));
  EXPECT_EQ(top_right->GetBounds(), CefRect(600 - 72 - 6, 4, 72, 28));
  window->SetSize(CefSize(800, 400));
  EXPECT_EQ(top_right->GetBounds().x, 800 - 72 - 6);
  EXPECT_EQ(panel->GetWindow(), window);

  auto field = CefTextfield::CreateTextfield(nullptr);
  auto custom = window->AddOverlayView(field, CEF_DOCKING_MODE_CUSTOM, true);
  custom->SetBounds(CefRect(100, 4, 600, 28));
  window->SetSize(CefSize(900, 400));
  // A custom overlay keeps the bounds it was given when the window is resized, unlike the docked
  // one above.
  EXPECT_EQ(custom->GetBounds(), CefRect(100, 4, 600, 28));
  EXPECT_EQ(driver().overlays(window).size(), 2u);
  custom->Destroy();
  EXPECT_FALSE(custom->IsValid());
  // Destroying the overlay detaches its view from the window but leaves the view object usable.
  // The docked overlay is untouched.
  EXPECT_EQ(field->GetWindow(), nullptr);
  EXPECT_EQ(driver().overlays(window).size(), 1u);
}

TEST_F(RuntimeViews, MenuButtonsMenusAndAcceleratorsReachTheirDelegates) {
  CefRefPtr<Delegate> d = new Delegate();
  CefRefPtr<CefMenuButton> menu_button;
  d->created = [&](CefRefPtr<CefWindow> w) {
    w->SetBounds(CefRect(100, 50, 400, 300));
    auto panel = CefPanel::CreatePanel(nullptr);
    CefBoxLayoutSettings row;
    row.horizontal = 1;
    panel->SetToBoxLayout(row);
    menu_button = CefMenuButton::CreateMenuButton(d, "Menu");
    panel->AddChildView(menu_button);
    w->AddChildView(panel);
    // The flags after the key are shift, control, alt and high priority, so this is Alt+X, offered
    // before ordinary key handling.
    w->SetAccelerator(32500, 'X', false, false, true, true);
    // The bounds were set before the panel was added, so the button needs a layout to have its
    // final place before it is pressed.
    w->Layout();
  };
  auto window = CefWindow::CreateTopLevelWindow(d);
  // The button (48 x 300, stretched by the fill layout's panel row) is pressed: the point lies
  // below its trailing edge, in screen coordinates.
  ASSERT_TRUE(driver().pressButton(menu_button));
  EXPECT_EQ(menu_button->GetState(), CEF_BUTTON_STATE_NORMAL);  // the lock went with the call
  driver().setRTL(true);
  driver().pressButton(menu_button);
  // The window's origin is (100, 50): x is 100 + 48 = 148 and y is 50 + 300 = 350. With
  // right-to-left layout the trailing edge is the left one, so x is 100. No plain button event is
  // recorded for a menu button.
  EXPECT_THAT(d->events, ElementsAre("menu-button 148,350 pressed", "menu-button 100,350 pressed"));
  d->events.clear();

  auto model = CefMenuModel::CreateMenuModel(d);
  auto tests = model->AddSubMenu(0, "&Tests");
  tests->AddItem(32700, "Get Source");
  model->AddItem(32500, "E&xit");
  menu_button->ShowMenu(model, CefPoint(1, 2), CEF_MENU_ANCHOR_TOPRIGHT);
  ASSERT_EQ(driver().shownMenus(window).size(), 1u);
  // The point is used as a screen position as it stands, without adding the window's origin.
  EXPECT_EQ(driver().shownMenus(window)[0].screen_point, CefPoint(1, 2));
  EXPECT_TRUE(driver().chooseMenuCommand(window, 32700));   // found in the sub-menu
  EXPECT_FALSE(driver().chooseMenuCommand(window, 32500));  // the menu closed with the choice

  CefKeyEvent alt_x;
  alt_x.windows_key_code = 'X';
  alt_x.modifiers = EVENTFLAG_ALT_DOWN;
  EXPECT_TRUE(driver().pressKey(window, alt_x));
  CefKeyEvent plain;
  plain.windows_key_code = 'X';
  EXPECT_FALSE(driver().pressKey(window, plain));
  // 88 is the code of 'X'. Alt+X stops at the accelerator, while plain X does not match it and
  // goes on to the key handler. The refused second menu choice left no event.
  EXPECT_THAT(d->events, ElementsAre("command 32700", "accelerator 32500", "key 88"));

  menu_button->SetEnabled(false);
  EXPECT_FALSE(driver().pressButton(menu_button));
}

// A browser view delegate that puts popups into windows of its own (or leaves them to the
// runtime) and refuses the browser's focus on request.
class PopupPlacer : public CefBrowserViewDelegate, public CefWindowDelegate {
 public:
  bool place = true;
  CefRefPtr<CefBrowserView> last_popup_view;

  // Popup views share this delegate, so a popup opened from a popup would be placed by the same
  // rule.
  CefRefPtr<CefBrowserViewDelegate> GetDelegateForPopupBrowserView(CefRefPtr<CefBrowserView>, const CefBrowserSettings&,
                                                                   CefRefPtr<CefClient>, bool) override {
    return this;
  }
  bool OnPopupBrowserViewCreated(CefRefPtr<CefBrowserView>, CefRefPtr<CefBrowserView> popup, bool) override {
    last_popup_view = popup;
    // False hands the popup to the runtime, which makes a default window for it. The view has been
    // noted by then in either case.
    if (!place) return false;
    // Has to be set before the window is created, because OnWindowCreated picks it up during that
    // call.
    pending_ = popup;
    CefWindow::CreateTopLevelWindow(this);
    return true;
  }
  void OnWindowCreated(CefRefPtr<CefWindow> w) override {
    // The opener's own window also comes through here, with nothing pending; the test adds its
    // view afterwards.
    if (pending_) w->AddChildView(pending_);
    pending_ = nullptr;
    w->Show();
  }

 private:
  CefRefPtr<CefBrowserView> pending_;
  IMPLEMENT_REFCOUNTING(PopupPlacer);
};

class FocusClient : public RecordingClient, public CefFocusHandler {
 public:
  CefRefPtr<CefFocusHandler> GetFocusHandler() override { return this; }
  // True tells the runtime to cancel the focus change.
  bool OnSetFocus(CefRefPtr<CefBrowser>, cef_focus_source_t) override { return refuse; }
  bool refuse = true;
};

TEST_F(RuntimeViews, PopupsOfABrowserViewGoWhereItsDelegateSays) {
  CefRefPtr<FocusClient> client = new FocusClient();
  CefRefPtr<PopupPlacer> placer = new PopupPlacer();
  auto view =
      CefBrowserView::CreateBrowserView(client, "https://a.test/", CefBrowserSettings(), nullptr, nullptr, placer);
  auto window = CefWindow::CreateTopLevelWindow(placer);
  window->AddChildView(view);
  // The view has its browser once it is in a window and the loop has run.
  pump();
  auto opener = view->GetBrowser();
  ASSERT_NE(opener, nullptr);
  EXPECT_EQ(CefBrowserView::GetForBrowser(opener), view);

  // Placed by the delegate: its own window, a popup browser with the opener's client.
  auto placed = driver().openPopup(opener->GetMainFrame(), "https://a.test/second");
  pump();
  auto popup = driver().popupBrowser(placed.popup_id);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->GetHost()->GetClient(), client);
  EXPECT_EQ(placer->last_popup_view->GetBrowser(), popup);
  // One window holds the opener and one was made by the delegate for the popup.
  EXPECT_EQ(driver().windows().size(), 2u);

  // Left to the runtime: a default window, sized by the page's features.
  placer->place = false;
  inprocess::PopupOptions options;
  options.features.width = 500;
  options.features.widthSet = 1;
  options.features.height = 800;
  options.features.heightSet = 1;
  auto unplaced = driver().openPopup(opener->GetMainFrame(), "https://a.test/third", options);
  pump();
  auto third = driver().popupBrowser(unplaced.popup_id);
  ASSERT_NE(third, nullptr);
  ASSERT_EQ(driver().windows().size(), 3u);
  auto default_window = driver().windows().back();
  // Width and height are given but no position, so the window is centred: (1920 - 500) / 2 = 710
  // and (1080 - 800) / 2 = 140.
  EXPECT_EQ(default_window->GetBounds(), CefRect(710, 140, 500, 800));
  EXPECT_EQ(driver().nativeWindow(default_window)->className(), "NativeWidgetMacNSWindow");
  third->GetHost()->CloseBrowser(false);
  pump();
  // The default window closes with its browser; nothing in the test closes it directly.
  EXPECT_TRUE(default_window->IsClosed());
  EXPECT_FALSE(third->IsValid());

  // The browser refuses the focus while its focus handler says so.
  view->RequestFocus();
  EXPECT_FALSE(view->HasFocus());
  client->refuse = false;
  view->RequestFocus();
  EXPECT_TRUE(view->HasFocus());
}

}  // namespace
}  // namespace runtime::testing
