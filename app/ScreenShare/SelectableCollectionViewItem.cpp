/*
 * Keeps an item's selection and highlight in step with the view behind it, which paints them. The
 * item owns the state: its setters update the base class, then push the value to the background,
 * which asks for a redraw when it changed. Drawing goes the other way: the background reaches back
 * through a weak pointer for the image view and text field it paints around. Either side copes
 * with the other being absent.
 */
#include "app/ScreenShare/SelectableCollectionViewItem.h"

#include "platform/appkit/GraphicsContext.h"
#include "platform/appkit/InterfaceFile.h"
#include "platform/appkit/Window.h"

using platform::appkit::BezierPath;
using platform::appkit::CollectionViewItemHighlightState;
using platform::appkit::Color;
using platform::appkit::Rect;

void SelectableCollectionViewItemBackground::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  setNeedsDisplay(true);
}

void SelectableCollectionViewItemBackground::setHighlightState(CollectionViewItemHighlightState state) {
  if (state == highlightState_) return;
  highlightState_ = state;
  setNeedsDisplay(true);
}

void SelectableCollectionViewItemBackground::draw(const Rect& dirtyRect) {
  const platform::appkit::Window* holder = window();
  if (!holder) {
    View::draw(dirtyRect);
    return;
  }
  const platform::appkit::View* responder = holder->firstResponder();
  // The accent colour needs the key window and a first responder that contains this view, such as
  // the collection view around it.
  const bool focused = holder->isKeyWindow() && responder && isDescendantOf(responder);
  const Color color = focused && isSelected() ? Color::controlAccentColor() : Color::disabledControlTextColor();
  const bool highlighted = isSelected() || drawContextualMenuHighlight();
  auto owner = item();
  const auto& properties = drawingProperties();
  // An image view without an image gets no border, even when selected.
  if (owner && owner->imageView() && owner->imageView()->image() && highlighted)
    drawBorder(*owner->imageView(), properties.imageViewSelectionBorderWidth, properties.imageViewCornerRadius, color);
  if (owner && owner->textField() && properties.drawTextFieldBackground && highlighted) {
    // The label's bounds are in its own coordinates, so they are converted to this view's before
    // filling.
    const Rect area = convert(owner->textField()->bounds(), owner->textField().get());
    platform::appkit::setFillColor(color);
    BezierPath::roundedRect(area, properties.textFieldCornerRadius, properties.textFieldCornerRadius).fill();
  }
  View::draw(dirtyRect);
}

void SelectableCollectionViewItemBackground::drawBorder(const platform::appkit::View& aroundView, double width,
                                                        double radius, const Color& color) {
  // A stroke is centred on its path, so growing by half the width puts its inner edge on the
  // view's edge. With width 4 and radius 2, (8, 8, 200, 112) becomes (6, 6, 204, 116) with corners
  // of 4.
  const Rect area = platform::appkit::insetRect(convert(aroundView.bounds(), &aroundView), -0.5 * width, -0.5 * width);
  auto path = BezierPath::roundedRect(area, radius + 0.5 * width, radius + 0.5 * width);
  path.setLineWidth(width);
  platform::appkit::setStrokeColor(color);
  path.stroke();
}

void SelectableCollectionViewItem::setBackground(std::shared_ptr<SelectableCollectionViewItemBackground> background) {
  background_ = std::move(background);
  if (!background_) return;
  // shared_from_this needs an item already held by a shared pointer, so this can't run from a
  // constructor.
  background_->setItem(std::static_pointer_cast<SelectableCollectionViewItem>(shared_from_this()));
  // The item may have been selected or highlighted before its background was connected, so the
  // current state is copied over.
  background_->setSelected(isSelected());
  background_->setHighlightState(highlightState());
}

void SelectableCollectionViewItem::setImageView(std::shared_ptr<platform::appkit::ImageView> imageView) {
  CollectionViewItem::setImageView(std::move(imageView));
  if (const auto& view = this->imageView()) {
    // The layer has to exist before its corner radius can be set.
    view->setWantsLayer(true);
    view->layer()->cornerRadius = imageViewCornerRadius();
  }
}

void SelectableCollectionViewItem::setSelected(bool selected) {
  if (selected == isSelected()) return;
  // The base class goes first because updateTextViewColor reads isSelected().
  CollectionViewItem::setSelected(selected);
  if (background_) background_->setSelected(selected);
  updateTextViewColor();
}

void SelectableCollectionViewItem::setHighlightState(CollectionViewItemHighlightState state) {
  if (state == highlightState()) return;
  CollectionViewItem::setHighlightState(state);
  if (background_) background_->setHighlightState(state);
}

void SelectableCollectionViewItem::updateTextViewColor() {
  const auto& field = textField();
  if (!field) return;
  const bool highlighted = isSelected() || drawContextualMenuHighlight();
  const bool filled = background_ && background_->drawingProperties().drawTextFieldBackground;
  // White is used just where a fill is drawn behind the text; without one the label colour stays,
  // even when selected.
  field->setTextColor(highlighted && filled ? Color::white() : Color::labelColor());
}

bool SelectableCollectionViewItem::connectViewOutlet(std::string_view name,
                                                     std::shared_ptr<platform::appkit::View> view) {
  if (name == "background") {
    auto background = std::dynamic_pointer_cast<SelectableCollectionViewItemBackground>(view);
    // A view of another class is refused, and the background set before stays.
    if (!background) return false;
    setBackground(std::move(background));
    return true;
  }
  return CollectionViewItem::connectViewOutlet(name, std::move(view));
}

void SelectableCollectionViewItem::loadView() {
  platform::appkit::InterfaceFile::registerViewClass(SelectableCollectionViewItemBackground::kClassName, [] {
    return std::make_shared<SelectableCollectionViewItemBackground>();
  });
  CollectionViewItem::loadView();
}
