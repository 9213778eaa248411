#pragma once

#include <memory>
#include <vector>

#include "platform/appkit/Color.h"
#include "platform/appkit/Geometry.h"

namespace platform::appkit {

// How drawn pixels combine with those already there (the platform's compositing operations
// that drawing here uses).
enum class CompositingOperation { clear = 0, copy = 1, sourceOver = 2, sourceIn = 3, sourceOut = 4, sourceAtop = 5 };

// What one drawing call did, in the coordinates of the view being drawn.
struct DrawOperation {
  enum class Kind { fillRect, fillPath, strokePath };
  Kind kind = Kind::fillRect;
  Rect rect;
  // The path's corner radius (0 for a plain rectangle).
  double cornerRadius = 0;
  // For a stroke.
  double lineWidth = 0;
  Color color;
  CompositingOperation operation = CompositingOperation::sourceOver;
  friend bool operator==(const DrawOperation&, const DrawOperation&) = default;
};

// The drawing destination while views draw. Headless, it records what was drawn; a view draws
// into the current context (none outside a drawing pass: drawing then does nothing). Main
// thread only.
class GraphicsContext {
 public:
  static GraphicsContext* current();

  const std::vector<DrawOperation>& operations() const { return operations_; }
  void clear() { operations_.clear(); }

  // The colours set with Color's set, setFill and setStroke.
  const Color& fillColor() const { return fill_; }
  const Color& strokeColor() const { return stroke_; }
  void setFillColor(Color color) { fill_ = std::move(color); }
  void setStrokeColor(Color color) { stroke_ = std::move(color); }
  // The operation rectangle fills use unless they name one; source-over at first.
  CompositingOperation compositingOperation() const { return compositingOperation_; }
  void setCompositingOperation(CompositingOperation operation) { compositingOperation_ = operation; }

  // Moved by the drawing pass to the view being drawn; drawing calls add it to their rectangles.
  Point translation() const { return translation_; }
  void setTranslation(Point translation) { translation_ = translation; }

  void record(DrawOperation operation) {
    operation.rect.origin.x += translation_.x;
    operation.rect.origin.y += translation_.y;
    operations_.push_back(std::move(operation));
  }

 private:
  friend class ScopedGraphicsContext;
  std::vector<DrawOperation> operations_;
  Color fill_ = Color::rgba(0, 0, 0);
  Color stroke_ = Color::rgba(0, 0, 0);
  CompositingOperation compositingOperation_ = CompositingOperation::sourceOver;
  Point translation_;
};

// Makes a context current for a scope (the previous one comes back afterwards).
class ScopedGraphicsContext {
 public:
  explicit ScopedGraphicsContext(GraphicsContext& context);
  ~ScopedGraphicsContext();
  ScopedGraphicsContext(const ScopedGraphicsContext&) = delete;
  ScopedGraphicsContext& operator=(const ScopedGraphicsContext&) = delete;

 private:
  GraphicsContext* previous_;
};

// Sets the current context's fill and stroke colour (set), or one of them.
void setColor(const Color& color);
void setFillColor(const Color& color);
void setStrokeColor(const Color& color);
// Fills the rectangle with the fill colour, in the context's compositing operation or the one
// named.
void rectFill(const Rect& rect);
void rectFillUsingOperation(const Rect& rect, CompositingOperation operation);

// A rectangle with rounded corners, filled or stroked in the current colours.
class BezierPath {
 public:
  static BezierPath roundedRect(const Rect& rect, double xRadius, double yRadius);
  static BezierPath rect(const Rect& rect) { return roundedRect(rect, 0, 0); }

  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double width) { lineWidth_ = width; }
  const Rect& bounds() const { return rect_; }
  double cornerRadius() const { return radius_; }

  void fill() const;
  void stroke() const;

 private:
  Rect rect_;
  double radius_ = 0;
  double lineWidth_ = 1;
};

// The rectangle grown by dx and dy on each side (shrunk for positive values, as the platform's
// inset does).
inline Rect insetRect(const Rect& rect, double dx, double dy) {
  return Rect{{rect.origin.x + dx, rect.origin.y + dy}, {rect.size.width - 2 * dx, rect.size.height - 2 * dy}};
}

}  // namespace platform::appkit
