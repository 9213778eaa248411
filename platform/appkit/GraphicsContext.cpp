/*
 * Sends drawing calls to one process-wide current context, which a scope object sets and its
 * destructor puts back. A fill or stroke becomes a DrawOperation holding the context's colour at
 * that moment, so later colour changes leave it alone; record then shifts it by the context's
 * translation. Without a current context the calls do nothing.
 */
#include "platform/appkit/GraphicsContext.h"

#include <algorithm>

namespace platform::appkit {
namespace {

GraphicsContext*& currentContext() {
  static GraphicsContext* context = nullptr;
  return context;
}

}  // namespace

GraphicsContext* GraphicsContext::current() { return currentContext(); }

// The old pointer is saved in the initializer list, before the body replaces it, so nested scopes
// unwind to the outer context.
ScopedGraphicsContext::ScopedGraphicsContext(GraphicsContext& context) : previous_(currentContext()) {
  currentContext() = &context;
}

ScopedGraphicsContext::~ScopedGraphicsContext() { currentContext() = previous_; }

void setColor(const Color& color) {
  setFillColor(color);
  setStrokeColor(color);
}

void setFillColor(const Color& color) {
  if (auto* context = GraphicsContext::current()) context->setFillColor(color);
}

void setStrokeColor(const Color& color) {
  if (auto* context = GraphicsContext::current()) context->setStrokeColor(color);
}

void rectFill(const Rect& rect) {
  if (auto* context = GraphicsContext::current()) rectFillUsingOperation(rect, context->compositingOperation());
}

void rectFillUsingOperation(const Rect& rect, CompositingOperation operation) {
  if (auto* context = GraphicsContext::current())
    context->record({DrawOperation::Kind::fillRect, rect, 0, 0, context->fillColor(), operation});
}

BezierPath BezierPath::roundedRect(const Rect& rect, double xRadius, double yRadius) {
  BezierPath path;
  path.rect_ = rect;
  // One radius serves both axes: 8 and 4 give 4.
  path.radius_ = std::min(xRadius, yRadius);
  return path;
}

void BezierPath::fill() const {
  if (auto* context = GraphicsContext::current())
    context->record({DrawOperation::Kind::fillPath, rect_, radius_, 0, context->fillColor()});
}

void BezierPath::stroke() const {
  if (auto* context = GraphicsContext::current())
    context->record({DrawOperation::Kind::strokePath, rect_, radius_, lineWidth_, context->strokeColor()});
}

}  // namespace platform::appkit
