#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appkit/Geometry.h"
#include "platform/appkit/LayoutConstraint.h"
#include "platform/appkit/Responder.h"

namespace platform::appkit {

class UndoManager;
class ViewController;
class Window;
struct Event;

// The layer behind a layer-backed view: only what views here set on it.
struct Layer {
  double cornerRadius = 0;
};

struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
  friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

// Where a subview goes relative to another one (or to all, with none).
enum class WindowOrderingMode { below = -1, out = 0, above = 1 };

// How a view's frame follows its superview's size, as bits.
enum AutoresizingMask : unsigned {
  viewNotSizable = 0,
  viewMinXMargin = 1,
  viewWidthSizable = 2,
  viewMaxXMargin = 4,
  viewMinYMargin = 8,
  viewHeightSizable = 16,
  viewMaxYMargin = 32,
};

// Hears the pointer entering and leaving a tracking area.
class TrackingAreaOwner {
 public:
  virtual ~TrackingAreaOwner() = default;
  virtual void mouseEntered(const Event& event) = 0;
  virtual void mouseExited(const Event& event) = 0;
};

// A rectangle of a view whose entering and leaving by the pointer reaches its owner (held
// weakly). Options as bits: 1 entered and exited, 128 active always. Nothing moves a pointer
// here: the code that stands for the window server (tests) calls mouseEntered and mouseExited.
class TrackingArea {
 public:
  static constexpr unsigned mouseEnteredAndExited = 1;
  static constexpr unsigned activeAlways = 128;

  TrackingArea(Rect rect, unsigned options, std::weak_ptr<TrackingAreaOwner> owner)
      : rect_(rect), options_(options), owner_(std::move(owner)) {}
  Rect rect() const { return rect_; }
  unsigned options() const { return options_; }
  std::shared_ptr<TrackingAreaOwner> owner() const { return owner_.lock(); }

  void mouseEntered();
  void mouseExited();

 private:
  Rect rect_;
  unsigned options_;
  std::weak_ptr<TrackingAreaOwner> owner_;
};

// A view: a frame in its superview, subviews back to front, the layout constraints that it
// holds, and a class name for look-ups by name. A window owns its content view; every other
// view is shared, and a superview holds its subviews. A view that a view controller manages
// tells it when it appears in a shown window and when it leaves it (the controller's
// viewWillAppear and the rest), and passes the mouse events it does not handle to it, then to
// its superview. Main thread only.
class View {
 public:
  explicit View(Rect frame = {}, std::string className = "NSView");
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  const std::string& className() const { return className_; }

  Rect frame() const { return frame_; }
  void setFrame(const Rect& frame) { frame_ = frame; }
  // The frame's size at origin 0,0.
  Rect bounds() const { return Rect{{0, 0}, frame_.size}; }
  // The part of the bounds that is not clipped: all of it here.
  Rect visibleRect() const { return bounds(); }

  void addTrackingArea(std::shared_ptr<TrackingArea> area);
  void removeTrackingArea(const std::shared_ptr<TrackingArea>& area);
  const std::vector<std::shared_ptr<TrackingArea>>& trackingAreas() const { return trackingAreas_; }

  // The window that holds the view or one of its superviews; null for a view in no window.
  Window* window() const;

  View* superview() const { return superview_; }
  // Back to front: the last one is the topmost.
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  // Adds the view as the topmost subview, taking it from its former superview.
  void addSubview(std::shared_ptr<View> view);
  // Adds the view above or below `relativeTo` (a subview of this view), or above or below all
  // subviews when that is null or not a subview.
  void addSubview(std::shared_ptr<View> view, WindowOrderingMode positioned, const View* relativeTo);
  // Leaves the superview; the constraints between this view and others it held go, and a
  // window whose first responder it held becomes its own. A window's content view stays.
  void removeFromSuperview();

  bool translatesAutoresizingMaskIntoConstraints() const { return translatesAutoresizingMask_; }
  void setTranslatesAutoresizingMaskIntoConstraints(bool translates) { translatesAutoresizingMask_ = translates; }
  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }

  // The active constraints that this view holds: those between it and its descendants, or
  // among its descendants.
  const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const { return constraints_; }

  LayoutAnchor leftAnchor() { return {this, LayoutAttribute::left}; }
  LayoutAnchor rightAnchor() { return {this, LayoutAttribute::right}; }
  LayoutAnchor topAnchor() { return {this, LayoutAttribute::top}; }
  LayoutAnchor bottomAnchor() { return {this, LayoutAttribute::bottom}; }
  LayoutAnchor leadingAnchor() { return {this, LayoutAttribute::leading}; }
  LayoutAnchor trailingAnchor() { return {this, LayoutAttribute::trailing}; }
  LayoutAnchor widthAnchor() { return {this, LayoutAttribute::width}; }
  LayoutAnchor heightAnchor() { return {this, LayoutAttribute::height}; }
  LayoutAnchor centerXAnchor() { return {this, LayoutAttribute::centerX}; }
  LayoutAnchor centerYAnchor() { return {this, LayoutAttribute::centerY}; }

  bool isDescendantOf(const View* other) const;

  // How strongly the view resists growing beyond its content along the axis
  // (layoutPriorityDefaultLow at first).
  LayoutPriority contentHuggingPriority(LayoutConstraintOrientation orientation) const {
    return huggingPriority_[static_cast<int>(orientation)];
  }
  void setContentHuggingPriority(LayoutPriority priority, LayoutConstraintOrientation orientation) {
    huggingPriority_[static_cast<int>(orientation)] = priority;
  }

  // A rectangle in `from`'s coordinates (the window's when null) in this view's.
  Rect convert(const Rect& rect, const View* from) const;
  // The deepest shown view under the point (in the superview's coordinates); null when the
  // point is outside this view.
  View* hitTest(Point pointInSuperview);

  // Handles a mouse-down: passes it to the view's controller, else to the superview.
  virtual void mouseDown(const Event& event);

  // Draws the view into the current graphics context, in its own coordinates.
  virtual void draw(const Rect& dirtyRect) { (void)dirtyRect; }
  // Draws the view and then its shown subviews now, into the current graphics context, all in
  // this view's coordinates; clears needsDisplay.
  void display();
  bool needsDisplay() const { return needsDisplay_; }
  void setNeedsDisplay(bool needsDisplay) { needsDisplay_ = needsDisplay; }

  bool wantsLayer() const { return layer_ != nullptr; }
  void setWantsLayer(bool wantsLayer);
  // Null unless the view wants a layer.
  Layer* layer() const { return layer_.get(); }

  // The controller that manages the view; null for none.
  ViewController* viewController() const { return viewController_; }
  // In a window that is shown.
  bool isInShownWindow() const;

  // 0 (transparent) to 1 (opaque).
  double alphaValue() const { return alphaValue_; }
  void setAlphaValue(double alpha) { alphaValue_ = alpha; }
  bool isHidden() const { return hidden_; }

  // The undo manager of the view, else of the nearest superview that has one; null for none.
  UndoManager* undoManager() const;
  void setUndoManager(std::shared_ptr<UndoManager> undoManager) { undoManager_ = std::move(undoManager); }
  // Gives the action to the first of this view and its superviews that responds to it (an
  // ActionTarget); false when none did.
  bool tryToPerform(std::string_view selector, Sender sender);
  void setHidden(bool hidden) { hidden_ = hidden; }
  // The proxy whose changes are animated inside an animation group; headless, they take effect
  // at once, so it is the view itself.
  View& animator() { return *this; }

 private:
  friend class Window;
  friend class LayoutConstraint;
  friend class ViewController;
  void insertSubview(std::shared_ptr<View> view, std::size_t index);
  // Tells the controllers of this view and its subviews that they appear or disappear.
  void setSubtreeAppearing(bool appearing);
  void dropConstraintsOf(const View* view);

  std::string className_;
  Rect frame_;
  Window* window_ = nullptr;
  View* superview_ = nullptr;
  std::vector<std::shared_ptr<View>> subviews_;
  std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
  std::vector<std::shared_ptr<TrackingArea>> trackingAreas_;
  bool translatesAutoresizingMask_ = true;
  LayoutPriority huggingPriority_[2] = {layoutPriorityDefaultLow, layoutPriorityDefaultLow};
  unsigned autoresizingMask_ = viewNotSizable;
  double alphaValue_ = 1;
  bool hidden_ = false;
  std::shared_ptr<UndoManager> undoManager_;
  bool needsDisplay_ = false;
  std::unique_ptr<Layer> layer_;
  ViewController* viewController_ = nullptr;
};

}  // namespace platform::appkit
