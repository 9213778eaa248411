#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appkit/Color.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Geometry.h"
#include "platform/appkit/View.h"

namespace platform::appkit {

class TitlebarAccessoryViewController;
class ViewController;

using ModalResponse = long;

// A window's style, as bits.
enum WindowStyleMask : unsigned {
  windowStyleBorderless = 0,
  windowStyleTitled = 1u << 0,
  windowStyleClosable = 1u << 1,
  windowStyleMiniaturizable = 1u << 2,
  windowStyleResizable = 1u << 3,
  windowStyleUtilityWindow = 1u << 4,
  windowStyleFullScreen = 1u << 14,
  windowStyleFullSizeContentView = 1u << 15,
};
inline constexpr unsigned kStandardWindowStyle =
    windowStyleTitled | windowStyleClosable | windowStyleMiniaturizable | windowStyleResizable;

enum class TitleVisibility { visible = 0, hidden = 1 };

// How a window takes part in spaces, the window cycle and full screen, as bits.
enum WindowCollectionBehavior : unsigned {
  windowCollectionBehaviorDefault = 0,
  windowCollectionBehaviorCanJoinAllSpaces = 1u << 0,
  windowCollectionBehaviorMoveToActiveSpace = 1u << 1,
  windowCollectionBehaviorManaged = 1u << 2,
  windowCollectionBehaviorTransient = 1u << 3,
  windowCollectionBehaviorStationary = 1u << 4,
  windowCollectionBehaviorParticipatesInCycle = 1u << 5,
  windowCollectionBehaviorIgnoresCycle = 1u << 6,
  windowCollectionBehaviorFullScreenPrimary = 1u << 7,
  windowCollectionBehaviorFullScreenAuxiliary = 1u << 8,
  windowCollectionBehaviorFullScreenNone = 1u << 9,
  windowCollectionBehaviorFullScreenAllowsTiling = 1u << 11,
  windowCollectionBehaviorCanJoinAllApplications = 1u << 18,
};

// Posted on the default centre with the window (a std::shared_ptr<Window>) as object: before a
// window closes, and after its size changed.
inline constexpr std::string_view NSWindowWillCloseNotification = "NSWindowWillCloseNotification";
inline constexpr std::string_view NSWindowDidResizeNotification = "NSWindowDidResizeNotification";
// The same object: the window became or stopped being the key (and so the main) window, went into
// or out of full screen, or a resize by the user ended.
inline constexpr std::string_view NSWindowDidBecomeKeyNotification = "NSWindowDidBecomeKeyNotification";
inline constexpr std::string_view NSWindowDidResignKeyNotification = "NSWindowDidResignKeyNotification";
inline constexpr std::string_view NSWindowDidResignMainNotification = "NSWindowDidResignMainNotification";
inline constexpr std::string_view NSWindowDidEnterFullScreenNotification = "NSWindowDidEnterFullScreenNotification";
inline constexpr std::string_view NSWindowDidExitFullScreenNotification = "NSWindowDidExitFullScreenNotification";
inline constexpr std::string_view NSWindowDidEndLiveResizeNotification = "NSWindowDidEndLiveResizeNotification";

// Window levels: where a window stays in front of others.
inline constexpr int normalWindowLevel = 0;
inline constexpr int floatingWindowLevel = 3;
enum class TitlebarSeparatorStyle { automatic = 0, none = 1, line = 2, shadow = 3 };

// A headless window: it keeps its class name, style, frame, limits, title bar settings and
// visibility, and takes its place in the shared application's window list from creation until
// it is closed. Frames are in screen coordinates with the origin at the bottom-left corner of
// the main screen and y growing upwards; a frame's origin is the window's bottom-left corner. Its content view lies in
// a frame view ("NSThemeFrame"), which holds, for a titled window, the title bar ("NSTitlebarContainerView") with the
// close, miniaturize and zoom buttons. Frames saved by name go to the standard user defaults under "NSWindow Frame
// <name>". Main thread only.
class Window : public std::enable_shared_from_this<Window> {
 public:
  enum class ButtonType {
    closeButton = 0,
    miniaturizeButton = 1,
    zoomButton = 2,
    toolbarButton = 3,
    documentIconButton = 4,
    documentVersionsButton = 5,
  };

  // A window of the named class ("NSWindow" unless a framework makes its own kind). It enters
  // Application::shared()'s windows at the front.
  static std::shared_ptr<Window> create(const Rect& frame, std::string className = "NSWindow",
                                        unsigned styleMask = kStandardWindowStyle);
  // A titled, closable, miniaturizable and resizable window the size of the controller's view,
  // which fills its content view; its title is the controller's.
  static std::shared_ptr<Window> withContentViewController(std::shared_ptr<ViewController> controller);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& className() const { return className_; }
  // The window server's number of the window: unique in the process, from 1 up.
  long windowNumber() const { return windowNumber_; }

  unsigned styleMask() const { return styleMask_; }
  // Adding or removing the titled bit adds or removes the title bar.
  void setStyleMask(unsigned styleMask);

  Rect frame() const { return frame_; }
  // The size is kept within minSize (and maxSize when set). With a frame autosave name, the
  // new frame is saved under it. A changed frame goes to the frame handler; a changed size
  // posts NSWindowDidResizeNotification.
  void setFrame(const Rect& frame);
  // Told of every frame change, after it (the framework that draws the window follows it).
  void setFrameChangeHandler(std::function<void(const Rect&)> handler) { frameChangeHandler_ = std::move(handler); }
  // The same; a headless window has nothing to redisplay.
  void setFrame(const Rect& frame, bool display) {
    (void)display;
    setFrame(frame);
  }
  Size minSize() const { return minSize_; }
  void setMinSize(const Size& size);
  // Zero: no maximum.
  Size maxSize() const { return maxSize_; }
  void setMaxSize(const Size& size) { maxSize_ = size; }
  // Moves the window to the middle of the main screen.
  void center();

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  TitleVisibility titleVisibility() const { return titleVisibility_; }
  void setTitleVisibility(TitleVisibility visibility) { titleVisibility_ = visibility; }
  bool titlebarAppearsTransparent() const { return titlebarAppearsTransparent_; }
  void setTitlebarAppearsTransparent(bool transparent) { titlebarAppearsTransparent_ = transparent; }
  TitlebarSeparatorStyle titlebarSeparatorStyle() const { return titlebarSeparatorStyle_; }
  void setTitlebarSeparatorStyle(TitlebarSeparatorStyle style) { titlebarSeparatorStyle_ = style; }
  // The window background colour when none is set.
  Color backgroundColor() const { return backgroundColor_.value_or(Color::windowBackgroundColor()); }
  // None goes back to the window background colour.
  void setBackgroundColor(std::optional<Color> color) { backgroundColor_ = std::move(color); }
  // normalWindowLevel at first.
  int level() const { return level_; }
  void setLevel(int level) { level_ = level; }
  unsigned collectionBehavior() const { return collectionBehavior_; }
  void setCollectionBehavior(unsigned behavior) { collectionBehavior_ = behavior; }
  bool isMovableByWindowBackground() const { return movableByWindowBackground_; }
  void setMovableByWindowBackground(bool movable) { movableByWindowBackground_ = movable; }

  // The name frames are saved under; empty for none.
  const std::string& frameAutosaveName() const { return frameAutosaveName_; }
  // Saves the frame under the name and keeps saving it there after every change.
  void setFrameAutosaveName(std::string name);
  // Sets the frame saved under the name; false (and nothing changes) when none is saved.
  bool setFrameUsingName(std::string_view name);
  void saveFrameUsingName(std::string_view name) const;
  static std::string frameDefaultsKey(std::string_view name) { return "NSWindow Frame " + std::string(name); }

  // The view that receives key events first; null when the window itself does.
  View* firstResponder() const { return firstResponder_; }
  // Null makes the window itself the first responder. False for a view of another window.
  bool makeFirstResponder(View* responder);

  bool isVisible() const { return visible_; }
  // Shows the window and moves it to the front of the application's windows.
  void orderFront();
  // Shows the window, moves it to the front and makes it the key window (posting
  // NSWindowDidBecomeKeyNotification when it was not).
  void makeKeyAndOrderFront();
  bool isKeyWindow() const;
  // Hides the window; it keeps its place in the list.
  void orderOut();
  // The width-to-height ratio the frame keeps while the user resizes (zero: none); kept here.
  Size aspectRatio() const { return aspectRatio_; }
  void setAspectRatio(Size ratio) { aspectRatio_ = ratio; }
  // Into or out of full screen (the style's full-screen bit), then the did-enter or did-exit
  // notification; the full-screen handler is told first (the framework that draws the window).
  void toggleFullScreen(const void* sender);
  void setFullScreenChangeHandler(std::function<void(bool)> handler) { fullScreenChangeHandler_ = std::move(handler); }
  // The end of a resize by the user (the window server's code calls it): the did-end-live-resize
  // notification.
  void endLiveResize();
  bool isMiniaturized() const { return miniaturized_; }
  void setMiniaturized(bool miniaturized) { miniaturized_ = miniaturized; }

  // Posts NSWindowWillCloseNotification, then hides the window and takes it out of the
  // application's windows: for good when it is released when closed (the default), otherwise
  // until it is next ordered front.
  void close();
  // The close button's way: the close request handler decides (the framework that owns the
  // window closes it in its own order); without one, close().
  void performClose(const void* sender);
  void setCloseRequestHandler(std::function<void()> handler) { closeRequestHandler_ = std::move(handler); }
  // Closed and not shown again since.
  bool isClosed() const { return closed_; }

  View* contentView() { return &contentView_; }
  const std::shared_ptr<ViewController>& contentViewController() const { return contentViewController_; }
  // The controller's view fills the content view and the window takes its size; null removes
  // the controller's view.
  void setContentViewController(std::shared_ptr<ViewController> controller);
  // The title bar's accessories, in the order added. Adding one loads its view and puts it into
  // the title bar (into the frame view for a window without one), so that it appears and
  // disappears with the window; an accessory is in one window at a time. Removing takes the
  // view out again.
  const std::vector<std::shared_ptr<TitlebarAccessoryViewController>>& titlebarAccessoryViewControllers() const {
    return titlebarAccessories_;
  }
  void addTitlebarAccessoryViewController(std::shared_ptr<TitlebarAccessoryViewController> controller);
  // Nothing for an index past the end.
  void removeTitlebarAccessoryViewController(std::size_t index);

  bool isReleasedWhenClosed() const { return releasedWhenClosed_; }
  void setReleasedWhenClosed(bool released) { releasedWhenClosed_ = released; }

  // Sheets. beginSheet shows `sheet` attached to this window (at most one at a time: a second
  // one waits until the first has ended), makes it key and tells the sheet responder; endSheet
  // detaches it and calls its completion with the response. Neither closes the sheet.
  void beginSheet(const std::shared_ptr<Window>& sheet, std::function<void(ModalResponse)> completion = {});
  void endSheet(Window& sheet, ModalResponse returnCode);
  // The sheet shown on this window; null for none.
  std::shared_ptr<Window> attachedSheet() const;
  // The window this one is a sheet of; null when it is none's.
  std::shared_ptr<Window> sheetParent() const { return sheetParent_.lock(); }
  bool isSheet() const { return !sheetParent_.expired(); }
  // Lays the window's views out; headless views keep the frames they are given.
  void layoutIfNeeded() {}
  // One of the title bar's buttons; null when the window has no such button.
  View* standardWindowButton(ButtonType type) const;

  // Receives the events the application dispatches to this window; without one, a mouse-down
  // goes to the view under it.
  void setEventHandler(std::function<void(const Event&)> handler) { eventHandler_ = std::move(handler); }
  void sendEvent(const Event& event);

 private:
  friend class View;
  Window(const Rect& frame, std::string className, unsigned styleMask);
  Size clampSize(Size size) const;
  void buildTitlebar();
  void layOutFrameView();
  void setVisible(bool visible);
  void presentNextSheet();

  struct PendingSheet {
    std::shared_ptr<Window> sheet;
    std::function<void(ModalResponse)> completion;
  };

  std::string className_;
  long windowNumber_ = 0;
  unsigned styleMask_ = kStandardWindowStyle;
  Rect frame_;
  Size minSize_;
  Size maxSize_;
  std::string title_;
  TitleVisibility titleVisibility_ = TitleVisibility::visible;
  bool titlebarAppearsTransparent_ = false;
  TitlebarSeparatorStyle titlebarSeparatorStyle_ = TitlebarSeparatorStyle::automatic;
  std::optional<Color> backgroundColor_;
  bool movableByWindowBackground_ = false;
  int level_ = normalWindowLevel;
  std::string frameAutosaveName_;
  View* firstResponder_ = nullptr;
  bool visible_ = false;
  bool miniaturized_ = false;
  bool closed_ = false;
  bool gone_ = false;  // closed while released when closed: never shown again
  // The frame view outlives the content view, which names it as its superview.
  View frameView_;
  View contentView_;
  std::shared_ptr<View> titlebar_;
  std::shared_ptr<View> buttons_[3];
  std::shared_ptr<ViewController> contentViewController_;
  std::vector<std::shared_ptr<TitlebarAccessoryViewController>> titlebarAccessories_;
  std::function<void(const Event&)> eventHandler_;
  std::function<void(const Rect&)> frameChangeHandler_;
  std::function<void()> closeRequestHandler_;
  unsigned collectionBehavior_ = windowCollectionBehaviorDefault;
  Size aspectRatio_;
  std::function<void(bool)> fullScreenChangeHandler_;
  bool releasedWhenClosed_ = true;
  std::weak_ptr<Window> sheetParent_;
  std::shared_ptr<Window> sheet_;
  std::function<void(ModalResponse)> sheetCompletion_;
  std::vector<PendingSheet> pendingSheets_;
};

}  // namespace platform::appkit
