#pragma once

#include "app/ScreenShare/ScreenSharePickerCollectionViewItem.h"
#include "app/ScreenShare/ScreenShareSource.h"
#include "platform/appkit/CollectionView.h"
#include "platform/appkit/ViewController.h"
#include "platform/appkit/Window.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using SCShareableContent = platform::screencapturekit::ShareableContent;

class ScreenSharePickerCollectionViewController;

// Hears of the list's single selection and of double clicks.
class ScreenSharePickerCollectionViewControllerDelegate {
 public:
  virtual ~ScreenSharePickerCollectionViewControllerDelegate() = default;
  virtual void screenSharePickerCollectionViewController(ScreenSharePickerCollectionViewController& controller,
                                                         const std::optional<ScreenShare::Source>& selectedSource) = 0;
  virtual void screenSharePickerCollectionViewControllerDoubleClicked(
      ScreenSharePickerCollectionViewController& controller, const ScreenShare::Source& doubleClickedSource) = 0;
};

// The list inside the picker: the displays, devices and shareable windows in two sections, with
// the user's single selection kept across refreshes. Main thread only.
class ScreenSharePickerCollectionViewController : public platform::appkit::ViewController,
                                                  public platform::appkit::CollectionViewDelegate,
                                                  public ScreenSharePickerCollectionViewItemDelegate {
 public:
  enum class Section { displays, windows };

  // One entry: a source whose hash is its identifier alone.
  struct Item {
    ScreenShare::Source source;
    friend bool operator==(const Item&, const Item&) = default;
  };

  // Made with its interface file loaded.
  static std::shared_ptr<ScreenSharePickerCollectionViewController> make();

  std::string nibName() const override { return "ScreenSharePickerCollectionViewController"; }

  std::shared_ptr<ScreenSharePickerCollectionViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<ScreenSharePickerCollectionViewControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  const std::vector<SCDisplay>& displays() const { return displays_; }
  const std::vector<SCWindow>& filteredWindows() const { return filteredWindows_; }
  const std::vector<AVCaptureDevice>& devices() const { return devices_; }
  const std::optional<Item>& selectedItem() const { return selectedItem_; }
  const std::shared_ptr<platform::appkit::CollectionView>& collectionView() const { return collectionView_; }
  // The outlet: registers the cells and the header, makes the data source and shows an empty list.
  void setCollectionView(std::shared_ptr<platform::appkit::CollectionView> collectionView);

  // A query's content (and devices). Nothing happens when displays, filtered windows and devices
  // are the same as before (as sets).
  void updateContent(const SCShareableContent& screenContent, const std::vector<AVCaptureDevice>& devices);

  // The windows worth offering, ordered by their labels: with an owning application other than
  // "Dock" and "WindowManager", on screen, taller than twice the menu bar, not a small window at
  // the left edge, not the host window.
  static std::vector<SCWindow> filtered(const std::vector<SCWindow>& windows,
                                        const platform::appkit::Window* hostWindow);

  void viewDidAppear() override;
  bool connectViewOutlet(std::string_view name, std::shared_ptr<platform::appkit::View> view) override;

  void collectionViewDidSelectItemsAt(platform::appkit::CollectionView& collectionView,
                                      const platform::appkit::IndexPathSet& indexPaths) override;
  void collectionViewDidDeselectItemsAt(platform::appkit::CollectionView& collectionView,
                                        const platform::appkit::IndexPathSet& indexPaths) override;
  void screenShareCollectionViewItemDoubleClicked(ScreenSharePickerCollectionViewItem& item) override;

 private:
  using DataSource = platform::appkit::CollectionViewDiffableDataSource<Section, Item>;

  void updateDataSource(bool animated);
  void updateSelectedItem();
  void restoreSelectedItem();
  void setSelectedItem(std::optional<Item> item);

  std::weak_ptr<ScreenSharePickerCollectionViewControllerDelegate> delegate_;
  std::vector<SCDisplay> displays_;
  std::vector<SCWindow> filteredWindows_;
  std::vector<AVCaptureDevice> devices_;
  std::optional<Item> selectedItem_;
  std::shared_ptr<DataSource> dataSource_;
  std::shared_ptr<platform::appkit::CollectionView> collectionView_;
};

template <>
struct std::hash<ScreenSharePickerCollectionViewController::Item> {
  std::size_t operator()(const ScreenSharePickerCollectionViewController::Item& item) const noexcept;
};
