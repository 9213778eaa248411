#pragma once

#include "platform/appkit/CollectionView.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/View.h"

#include <memory>

class SelectableCollectionViewItem;

// The view behind a selectable item: draws a selection border around the item's image view
// and, when asked to, a rounded highlight behind its text field.
class SelectableCollectionViewItemBackground : public platform::appkit::View {
 public:
  struct DrawingProperties {
    double imageViewCornerRadius = 8;
    double imageViewSelectionBorderWidth = 4;
    bool drawTextFieldBackground = false;
    double textFieldCornerRadius = 4;
    friend bool operator==(const DrawingProperties&, const DrawingProperties&) = default;
  };

  explicit SelectableCollectionViewItemBackground(platform::appkit::Rect frame = {})
      : View(frame, "SelectableCollectionViewItemBackground") {}

  virtual std::shared_ptr<SelectableCollectionViewItem> item() const { return item_.lock(); }
  virtual void setItem(std::weak_ptr<SelectableCollectionViewItem> item) { item_ = std::move(item); }
  virtual const DrawingProperties& drawingProperties() const { return drawingProperties_; }
  virtual void setDrawingProperties(DrawingProperties properties) { drawingProperties_ = properties; }
  virtual bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected);
  virtual bool drawContextualMenuHighlight() const { return drawContextualMenuHighlight_; }
  virtual void setDrawContextualMenuHighlight(bool draw) { drawContextualMenuHighlight_ = draw; }
  virtual platform::appkit::CollectionViewItemHighlightState highlightState() const { return highlightState_; }
  virtual void setHighlightState(platform::appkit::CollectionViewItemHighlightState state);

  void draw(const platform::appkit::Rect& dirtyRect) override;
  // Strokes a rounded rectangle just outside the view: its bounds grown by half the width on
  // every side, with the corner radius plus half the width.
  virtual void drawBorder(const platform::appkit::View& aroundView, double width, double radius,
                          const platform::appkit::Color& color);

  // The view class of interface files.
  static constexpr const char* kClassName = "SelectableCollectionViewItemBackground";

 private:
  std::weak_ptr<SelectableCollectionViewItem> item_;
  DrawingProperties drawingProperties_;
  bool selected_ = false;
  bool drawContextualMenuHighlight_ = false;
  platform::appkit::CollectionViewItemHighlightState highlightState_ =
      platform::appkit::CollectionViewItemHighlightState::none;
};

// A collection-view item that draws its own selection through its background view.
class SelectableCollectionViewItem : public platform::appkit::CollectionViewItem {
 public:
  // The image view's corner radius; 8 here.
  virtual double imageViewCornerRadius() const { return 8; }

  const std::shared_ptr<SelectableCollectionViewItemBackground>& background() const { return background_; }
  virtual void setBackground(std::shared_ptr<SelectableCollectionViewItemBackground> background);
  virtual bool drawContextualMenuHighlight() const { return drawContextualMenuHighlight_; }
  virtual void setDrawContextualMenuHighlight(bool draw) { drawContextualMenuHighlight_ = draw; }

  void setImageView(std::shared_ptr<platform::appkit::ImageView> imageView) override;
  void setSelected(bool selected) override;
  void setHighlightState(platform::appkit::CollectionViewItemHighlightState state) override;

  // "background", then the item's outlets.
  bool connectViewOutlet(std::string_view name, std::shared_ptr<platform::appkit::View> view) override;
  // Makes the background class known to interface files first.
  void loadView() override;

 private:
  void updateTextViewColor();

  std::shared_ptr<SelectableCollectionViewItemBackground> background_;
  bool drawContextualMenuHighlight_ = false;
};
