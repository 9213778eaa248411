/*
 * Runs a headless window's life: it enters the application's list when created, leaves it on close
 * and may come back when ordered front. Later frame changes go through setFrame, which limits the
 * size, lays out the views, saves the frame and then tells listeners. Showing and hiding meet in
 * setVisible, which passes the change on to the views. Sheets wait in a queue and are shown one at
 * a time. Handlers and observers may call back in, so several methods hold a shared pointer or
 * check the state again afterwards.
 */
#include "platform/appkit/Window.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "platform/appkit/Application.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/SheetResponder.h"
#include "platform/appkit/TitlebarAccessoryViewController.h"
#include "platform/appkit/ViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

namespace platform::appkit {
namespace {

constexpr double kTitlebarHeight = 28;

// Writes eight numbers, the window's frame and then the main screen's, as in "10 20 400 300 0 0
// 1440 900". frameFromText reads back only the first four.
std::string frameText(const Rect& frame) {
  const auto screen = Screen::mainScreen();
  const Rect screenFrame = screen ? screen->frame() : Rect{};
  std::ostringstream text;
  text << frame.origin.x << ' ' << frame.origin.y << ' ' << frame.size.width << ' ' << frame.size.height << ' '
       << screenFrame.origin.x << ' ' << screenFrame.origin.y << ' ' << screenFrame.size.width << ' '
       << screenFrame.size.height;
  return text.str();
}

// The window frame of a saved text: its first four numbers; none for anything else.
std::optional<Rect> frameFromText(const std::string& text) {
  std::istringstream in(text);
  Rect frame;
  if (!(in >> frame.origin.x >> frame.origin.y >> frame.size.width >> frame.size.height)) return std::nullopt;
  // An empty or negative size counts as nothing saved, so setFrameUsingName leaves the window as
  // it was.
  if (frame.size.width <= 0 || frame.size.height <= 0) return std::nullopt;
  return frame;
}

}  // namespace

std::shared_ptr<Window> Window::create(const Rect& frame, std::string className, unsigned styleMask) {
  static long lastNumber = 0;
  // The window joins the application's list here and not in its constructor, because
  // shared_from_this works only once a shared pointer owns the object.
  std::shared_ptr<Window> window(new Window(frame, std::move(className), styleMask));
  window->windowNumber_ = ++lastNumber;
  Application::shared().addWindow(window);
  return window;
}

std::shared_ptr<Window> Window::withContentViewController(std::shared_ptr<ViewController> controller) {
  if (!controller || !controller->view()) throw std::invalid_argument("a window needs a view controller with a view");
  auto window = create(Rect{{0, 0}, controller->view()->frame().size});
  window->setContentViewController(std::move(controller));
  window->setTitle(window->contentViewController_->title());
  return window;
}

void Window::setContentViewController(std::shared_ptr<ViewController> controller) {
  if (controller == contentViewController_) return;
  if (contentViewController_ && contentViewController_->viewIfLoaded())
    contentViewController_->viewIfLoaded()->removeFromSuperview();
  contentViewController_ = std::move(controller);
  if (!contentViewController_) return;
  const auto& view = contentViewController_->view();
  if (!view) throw std::invalid_argument("a content view controller needs a view");
  // The window is sized first because its limits may change the size, and the view then fits the
  // result: a 200 by 100 view in a window with a minimum of 300 by 50 ends up 300 by 100.
  setFrame(Rect{frame_.origin, view->frame().size});
  view->setFrame(contentView_.bounds());
  view->setAutoresizingMask(viewWidthSizable | viewHeightSizable);
  contentView_.addSubview(view);
}

Window::Window(const Rect& frame, std::string className, unsigned styleMask)
    : className_(std::move(className)), styleMask_(styleMask), frame_(frame), frameView_(Rect{}, "NSThemeFrame") {
  frameView_.window_ = this;
  contentView_.window_ = this;
  contentView_.superview_ = &frameView_;
  buildTitlebar();
  layOutFrameView();
}

Window::~Window() {
  // Accessories are shared and may outlive the window, so their plain pointers back to it are
  // cleared here.
  for (auto& accessory : titlebarAccessories_) accessory->window_ = nullptr;
  contentView_.window_ = nullptr;
  frameView_.window_ = nullptr;
}

void Window::buildTitlebar() {
  // A full-size content view keeps the title bar over the content.
  const bool titled = styleMask_ & (windowStyleTitled | windowStyleFullSizeContentView);
  // Rebuilds only when the need for a bar changes, so another style bit, such as full screen on a
  // titled window, keeps the present buttons and accessories.
  if (titled == static_cast<bool>(titlebar_)) return;
  if (!titled) {
    titlebar_->removeFromSuperview();
    titlebar_.reset();
    for (auto& button : buttons_) button.reset();
    return;
  }
  titlebar_ = std::make_shared<View>(Rect{}, "NSTitlebarContainerView");
  auto bar = std::make_shared<View>(Rect{}, "NSTitlebarView");
  // Must stay the first subview: layOutFrameView sizes front() to fill the container, and
  // accessories are added after it.
  titlebar_->addSubview(bar);
  for (int i = 0; i < 3; ++i) {
    buttons_[i] = std::make_shared<View>(makeRect(7 + 20.0 * i, 6, 14, 16), "NSButton");
    bar->addSubview(buttons_[i]);
  }
  frameView_.addSubview(titlebar_);
}

void Window::layOutFrameView() {
  frameView_.frame_ = Rect{{0, 0}, frame_.size};
  contentView_.frame_ = Rect{{0, 0}, frame_.size};
  if (titlebar_) {
    titlebar_->setFrame(makeRect(0, 0, frame_.size.width, kTitlebarHeight));
    titlebar_->subviews().front()->setFrame(titlebar_->bounds());
  }
}

void Window::setStyleMask(unsigned styleMask) {
  styleMask_ = styleMask;
  buildTitlebar();
  layOutFrameView();
}

View* Window::standardWindowButton(ButtonType type) const {
  const auto index = static_cast<int>(type);
  // ButtonType has more values than there are slots: toolbarButton, 3, gives null, as do the first
  // three while there is no title bar.
  if (index < 0 || index >= 3) return nullptr;
  return buttons_[index].get();
}

// Limits width and height separately. The maximum comes last and so wins over a larger minimum:
// with minimum 400 and maximum 300 the width is 300. A maximum of 0 leaves that side free.
Size Window::clampSize(Size size) const {
  size.width = std::max(size.width, minSize_.width);
  size.height = std::max(size.height, minSize_.height);
  if (maxSize_.width > 0) size.width = std::min(size.width, maxSize_.width);
  if (maxSize_.height > 0) size.height = std::min(size.height, maxSize_.height);
  return size;
}

void Window::setFrame(const Rect& frame) {
  const Rect old = frame_;
  frame_ = Rect{frame.origin, clampSize(frame.size)};
  layOutFrameView();
  // Saved before the comparison below, so setting the same frame still writes it.
  if (!frameAutosaveName_.empty()) saveFrameUsingName(frameAutosaveName_);
  if (frame_ == old) return;
  // Copies: a handler may replace itself.
  if (auto handler = frameChangeHandler_) handler(frame_);
  // A move alone stops at the handler: from (0, 0) to (10, 0) at 800 by 600 no resize is posted. A
  // closed window posts none either.
  if (frame_.size != old.size && !closed_) {
    if (auto self = weak_from_this().lock())
      foundation::NotificationCenter::defaultCenter().post(
          foundation::Notification(std::string(NSWindowDidResizeNotification), self));
  }
}

void Window::setMinSize(const Size& size) {
  minSize_ = size;
  setFrame(frame_);
}

void Window::center() {
  const auto screen = Screen::mainScreen();
  if (!screen) return;
  const Rect area = screen->frame();
  // A 400 by 300 window on a 1440 by 900 screen at (0, 0) goes to (520, 300).
  setFrame(Rect{{area.origin.x + (area.size.width - frame_.size.width) / 2,
                 area.origin.y + (area.size.height - frame_.size.height) / 2},
                frame_.size});
}

void Window::setFrameAutosaveName(std::string name) {
  frameAutosaveName_ = std::move(name);
  // Overwrites a frame saved earlier under this name, so call setFrameUsingName first to restore
  // that one.
  if (!frameAutosaveName_.empty()) saveFrameUsingName(frameAutosaveName_);
}

bool Window::setFrameUsingName(std::string_view name) {
  if (name.empty()) return false;
  const auto text = foundation::UserDefaults::standard()->stringForKey(frameDefaultsKey(name));
  const auto saved = text ? frameFromText(*text) : std::nullopt;
  if (!saved) return false;
  setFrame(*saved);
  return true;
}

void Window::saveFrameUsingName(std::string_view name) const {
  if (name.empty()) return;
  foundation::UserDefaults::standard()->setString(frameDefaultsKey(name), frameText(frame_));
}

bool Window::makeFirstResponder(View* responder) {
  if (responder && responder->window() != this) return false;
  firstResponder_ = responder;
  return true;
}

void Window::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  contentView_.setSubtreeAppearing(visible);
  // Copies: a controller may change the list while it hears of its appearance.
  const auto accessories = titlebarAccessories_;
  // Accessory views lie outside the content view and are told separately; one that was taken out
  // during this loop no longer points here and is skipped.
  for (const auto& accessory : accessories)
    if (const auto& view = accessory->viewIfLoaded(); view && accessory->window_ == this)
      view->setSubtreeAppearing(visible);
}

void Window::addTitlebarAccessoryViewController(std::shared_ptr<TitlebarAccessoryViewController> controller) {
  if (!controller) throw std::invalid_argument("addTitlebarAccessoryViewController needs a controller");
  if (controller->window_ == this) return;
  controller->removeFromParent();
  const auto& view = controller->view();
  titlebarAccessories_.push_back(controller);
  controller->window_ = this;
  View& holder = titlebar_ ? *titlebar_ : frameView_;
  // On the right or left end of the bar; below it otherwise.
  const Rect bar = holder.bounds();
  const Size size = view->frame().size;
  switch (controller->layoutAttribute()) {
    case LayoutAttribute::right:
    case LayoutAttribute::trailing:
      view->setFrame(Rect{{bar.size.width - size.width, 0}, size});
      break;
    case LayoutAttribute::left:
    case LayoutAttribute::leading:
      view->setFrame(Rect{{0, 0}, size});
      break;
    default:
      view->setFrame(Rect{{0, bar.size.height}, size});
      break;
  }
  holder.addSubview(view);
}

void Window::removeTitlebarAccessoryViewController(std::size_t index) {
  if (index >= titlebarAccessories_.size()) return;
  // A copy, because erase drops the list's pointer, which may be the last one.
  const auto controller = titlebarAccessories_[index];
  titlebarAccessories_.erase(titlebarAccessories_.begin() + static_cast<std::ptrdiff_t>(index));
  controller->window_ = nullptr;
  if (const auto& view = controller->viewIfLoaded()) view->removeFromSuperview();
}

void Window::orderFront() {
  if (gone_) return;
  if (closed_) {
    closed_ = false;
    // close() took the window off the list, so it is added again before it is moved to the front.
    Application::shared().addWindow(shared_from_this());
  }
  Application::shared().bringToFront(this);
  setVisible(true);
}

namespace {

void postWindowNotification(std::string_view name, const std::shared_ptr<Window>& window) {
  foundation::NotificationCenter::defaultCenter().post(foundation::Notification(std::string(name), window));
}

}  // namespace

void Window::makeKeyAndOrderFront() {
  if (gone_) return;
  auto& app = Application::shared();
  const auto previous = app.keyWindow();
  orderFront();
  app.makeKey(this);
  // Nothing is posted when this window was key already or did not become key.
  if (previous.get() == this || !isKeyWindow()) return;
  if (previous) {
    postWindowNotification(NSWindowDidResignKeyNotification, previous);
    postWindowNotification(NSWindowDidResignMainNotification, previous);
  }
  postWindowNotification(NSWindowDidBecomeKeyNotification, shared_from_this());
}

void Window::toggleFullScreen(const void*) {
  if (closed_) return;
  // Holds the window while the handler and observers run, as they may drop the last other pointer.
  auto keep = shared_from_this();
  const bool entering = !(styleMask_ & windowStyleFullScreen);
  if (auto handler = fullScreenChangeHandler_) handler(entering);
  setStyleMask(entering ? (styleMask_ | windowStyleFullScreen) : (styleMask_ & ~windowStyleFullScreen));
  postWindowNotification(entering ? NSWindowDidEnterFullScreenNotification : NSWindowDidExitFullScreenNotification,
                         keep);
}

void Window::endLiveResize() {
  if (!closed_) postWindowNotification(NSWindowDidEndLiveResizeNotification, shared_from_this());
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

void Window::orderOut() { setVisible(false); }

void Window::sendEvent(const Event& event) {
  // A copy: the handler may replace itself.
  if (auto handler = eventHandler_) {
    handler(event);
    return;
  }
  if (event.type != EventType::leftMouseDown) return;
  auto keep = shared_from_this();
  if (View* hit = contentView_.hitTest(event.locationInWindow)) hit->mouseDown(event);
}

void Window::close() {
  if (closed_) return;
  auto keep = shared_from_this();
  foundation::NotificationCenter::defaultCenter().post(
      foundation::Notification(std::string(NSWindowWillCloseNotification), keep));
  // An observer may have closed the window during the post; its own call then did the rest.
  if (closed_) return;
  closed_ = true;
  // Fixed at closing time: when true, orderFront does nothing from then on, whatever is set later.
  gone_ = releasedWhenClosed_;
  setVisible(false);
  Application::shared().removeWindow(this);
}

void Window::performClose(const void*) {
  if (closed_) return;
  if (auto handler = closeRequestHandler_) return handler();
  close();
}

std::shared_ptr<Window> Window::attachedSheet() const { return sheet_; }

void Window::beginSheet(const std::shared_ptr<Window>& sheet, std::function<void(ModalResponse)> completion) {
  if (!sheet || sheet.get() == this) throw std::invalid_argument("beginSheet needs another window");
  pendingSheets_.push_back({sheet, std::move(completion)});
  if (!sheet_) presentNextSheet();
}

void Window::presentNextSheet() {
  if (pendingSheets_.empty() || closed_) return;
  PendingSheet next = std::move(pendingSheets_.front());
  pendingSheets_.erase(pendingSheets_.begin());
  // Set before the sheet is shown, so a beginSheet call from an observer only queues.
  sheet_ = next.sheet;
  sheetCompletion_ = std::move(next.completion);
  sheet_->sheetParent_ = weak_from_this();
  const Size size = sheet_->frame().size;
  const double top = (styleMask_ & windowStyleTitled) ? kTitlebarHeight : 0;
  sheet_->setFrame(Rect{{frame_.origin.x + (frame_.size.width - size.width) / 2, frame_.origin.y + top}, size});
  // An observer may end the sheet while it becomes key, which empties sheet_; this pointer keeps
  // it for the responder.
  auto shown = sheet_;
  shown->makeKeyAndOrderFront();
  SheetResponder::current()->sheetDidBegin(*shown, *this);
}

void Window::endSheet(Window& sheet, ModalResponse returnCode) {
  if (sheet_.get() != &sheet) return;
  // Everything about the sheet is moved out and cleared before other code runs, so the completion
  // can begin another sheet at once.
  auto ended = std::move(sheet_);
  auto completion = std::move(sheetCompletion_);
  sheet_.reset();
  sheetCompletion_ = nullptr;
  ended->sheetParent_.reset();
  ended->orderOut();
  if (isVisible()) makeKeyAndOrderFront();
  if (completion) completion(returnCode);
  // The completion may have presented one already. With B waiting, a completion that begins C
  // queues it behind B, and beginSheet shows B; nothing is left to do here.
  if (!sheet_) presentNextSheet();
}

}  // namespace platform::appkit
