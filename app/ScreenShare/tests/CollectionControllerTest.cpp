/*
 * Exercises the picker's source list as a user and a refresh would: content goes in through
 * update(), mouse events go through the application, and the recording delegate shows what the
 * list reported. Windows are sorted by their label, so "Browser - Tab one" comes before "Editor -
 * Notes" whatever order they are passed in, and index paths in the tests rely on that. The tests
 * cover sections, selection, and what a refresh does to a selection that stays, changes its title
 * or vanishes.
 */
#include "app/ScreenShare/ScreenSharePickerCollectionViewController.h"
#include "app/ScreenShare/tests/PickerFixture.h"
#include "platform/appkit/Event.h"

namespace {

using platform::appkit::IndexPath;
using platform::appkit::IndexPathSet;
using platform::appkit::makeRect;

struct ListDelegate final : ScreenSharePickerCollectionViewControllerDelegate {
  // An empty optional is recorded too: it is the report that no single source is selected.
  std::vector<std::optional<ScreenShare::Source>> selected;
  std::vector<ScreenShare::Source> doubleClicked;
  void screenSharePickerCollectionViewController(ScreenSharePickerCollectionViewController&,
                                                 const std::optional<ScreenShare::Source>& source) override {
    selected.push_back(source);
  }
  void screenSharePickerCollectionViewControllerDoubleClicked(ScreenSharePickerCollectionViewController&,
                                                              const ScreenShare::Source& source) override {
    doubleClicked.push_back(source);
  }
};

class SourceList : public PickerFixture {
 protected:
  void SetUp() override {
    // The fixture's own setup comes first, because the list and its window are used on top of it.
    PickerFixture::SetUp();
    list = ScreenSharePickerCollectionViewController::make();
    list->setDelegate(delegate);
    window->contentView()->addSubview(list->view());
    window->makeKeyAndOrderFront();
  }

  void update(std::vector<SCDisplay> displays, std::vector<SCWindow> windows) {
    SCShareableContent content;
    content.displays = std::move(displays);
    content.windows = std::move(windows);
    list->updateContent(content, {});
  }
  std::shared_ptr<ScreenSharePickerCollectionViewItem> cell(std::size_t section, std::size_t item) {
    // Gives null when the item is missing or is of another class.
    return std::dynamic_pointer_cast<ScreenSharePickerCollectionViewItem>(
        list->collectionView()->item({section, item}));
  }
  void click(std::size_t section, std::size_t item, int clickCount = 1, std::uint64_t modifiers = 0) {
    // The cell must exist, as its frame is read unchecked. The point lies 20 points inside its
    // origin, and sending it through the application exercises the same route as a real click.
    const auto f = cell(section, item)->view()->frame();
    app.sendEvent(
        platform::appkit::Event::mouseDown({f.origin.x + 20, f.origin.y + 20}, clickCount, window, modifiers));
  }
  std::string header(std::size_t section) {
    auto view = std::dynamic_pointer_cast<ScreenSharePickerCollectionViewHeader>(
        list->collectionView()->supplementaryView(platform::appkit::kCollectionElementKindSectionHeader, {section, 0}));
    // The marker text makes a missing header fail with a readable difference instead of a crash.
    return view ? view->title() : "(none)";
  }

  std::shared_ptr<platform::appkit::Window> window = platform::appkit::Window::create(makeRect(0, 0, 720, 430));
  std::shared_ptr<ScreenSharePickerCollectionViewController> list;
  std::shared_ptr<ListDelegate> delegate = std::make_shared<ListDelegate>();
  const SCWindow notes = scWindow(11, "Notes", "Editor");
  const SCWindow browser = scWindow(12, "Tab one", "Browser");
};

TEST_F(SourceList, DisplaysAndWindowsHaveASectionEachWhenThereAreAny) {
  EXPECT_EQ(list->collectionView()->numberOfSections(), 0u);  // the empty list
  // Without displays there is no empty section for them, so the windows take section 0; with a
  // display they move to section 1.
  update({}, {notes});
  ASSERT_EQ(list->collectionView()->numberOfSections(), 1u);
  EXPECT_EQ(header(0), "Share a window");
  update({display()}, {browser, notes});
  ASSERT_EQ(list->collectionView()->numberOfSections(), 2u);
  EXPECT_EQ(header(0), "Share entire screen");
  EXPECT_EQ(header(1), "Share a window");
  EXPECT_EQ(cell(0, 0)->source(), ScreenShare::Source(display()));
  EXPECT_EQ(cell(1, 0)->source(), ScreenShare::Source(browser));  // "Browser - Tab one" first
  EXPECT_EQ(cell(1, 0)->delegate().get(), list.get());
  EXPECT_EQ(window->firstResponder(), list->collectionView().get());  // since the list appeared
  update({display()}, {});
  EXPECT_EQ(list->collectionView()->numberOfSections(), 1u);
}

TEST_F(SourceList, TheUsersSingleSelectionReachesTheDelegateAndTwoCountAsNone) {
  update({display()}, {notes, browser});
  // Item 1 is the editor window although it was passed first, because the browser's label sorts
  // before it.
  click(1, 1);
  ASSERT_EQ(delegate->selected.size(), 1u);
  EXPECT_EQ(delegate->selected[0], ScreenShare::Source(notes));
  list->collectionView()->setAllowsMultipleSelection(true);
  // The command key adds the browser to the selection. Two selected sources are no choice, so the
  // delegate hears an empty one.
  click(1, 0, 1, platform::appkit::commandKeyMask);
  ASSERT_EQ(delegate->selected.size(), 2u);
  EXPECT_EQ(delegate->selected[1], std::nullopt);
  EXPECT_FALSE(list->selectedItem());
  // A second command-click takes the browser out again and leaves the editor window as the single
  // selection.
  click(1, 0, 1, platform::appkit::commandKeyMask);  // one again
  EXPECT_EQ(delegate->selected.back(), ScreenShare::Source(notes));

  // A double click selects (once) and reports the source.
  click(0, 0, 1);
  // A double click arrives as two events, with counts 1 and 2; the second is the one reported as a
  // double click.
  click(0, 0, 2);
  EXPECT_EQ(delegate->doubleClicked, std::vector<ScreenShare::Source>{display()});
  EXPECT_EQ(delegate->selected.back(), ScreenShare::Source(display()));
}

TEST_F(SourceList, RefreshesKeepTheSelectionWhileItIsListedAndApplyNothingWhenUnchanged) {
  update({display()}, {notes, browser});
  click(1, 1);
  const auto selectedCell = cell(1, 1);
  // Taken after the click, so that any further report caused by a refresh shows as a higher count.
  const std::size_t heard = delegate->selected.size();
  const auto streams = capture->streams().size();

  // The same content, in another order and with a moved window: nothing is applied.
  auto moved = notes;
  moved.frame = makeRect(0, 0, 1000, 700);
  update({display()}, {browser, moved});
  // The same cell object and an unchanged stream count show that no cell was rebuilt and no
  // thumbnail restarted.
  EXPECT_EQ(cell(1, 1), selectedCell);
  EXPECT_EQ(capture->streams().size(), streams);
  EXPECT_FALSE(list->collectionView()->lastScroll());

  // A new window: the selected one stays selected where it now is, without scrolling.
  update({display()}, {scWindow(13, "Alpha", "Another"), notes, browser});
  // "Another - Alpha" sorts first and pushes the editor window from item 1 to item 2. The source
  // itself is unchanged, so the delegate hears nothing new.
  EXPECT_EQ(list->collectionView()->selectionIndexPaths(), (IndexPathSet{{1, 2}}));
  EXPECT_FALSE(list->collectionView()->lastScroll());
  EXPECT_EQ(delegate->selected.size(), heard);

  // The browser tab gets a new title: the same window stays selected, under its new listing.
  click(1, 1);
  // Identifier 12 is kept while the title changes, so the two values are unequal and the selection
  // has to be carried over by identifier. The delegate must then hear the new value, since its old
  // one is out of date.
  const auto retitled = scWindow(12, "Tab two", "Browser");
  update({display()}, {scWindow(13, "Alpha", "Another"), notes, retitled});
  EXPECT_EQ(list->selectedItem(), (ScreenSharePickerCollectionViewController::Item{retitled}));
  EXPECT_EQ(delegate->selected.back(), ScreenShare::Source(retitled));
  EXPECT_EQ(list->collectionView()->selectionIndexPaths(), (IndexPathSet{{1, 1}}));
  ASSERT_TRUE(list->collectionView()->lastScroll());
  EXPECT_EQ(list->collectionView()->lastScroll()->second, platform::appkit::ScrollPosition::top);
}

TEST_F(SourceList, ASelectionThatVanishesIsClearedEverywhere) {
  update({display()}, {notes, browser});
  click(1, 1);
  ASSERT_EQ(delegate->selected.back(), ScreenShare::Source(notes));
  // The selected window is gone and its place is not taken by a neighbour: the view, the list and
  // the delegate all end with no selection.
  update({display()}, {browser});
  EXPECT_TRUE(list->collectionView()->selectionIndexPaths().empty());
  EXPECT_FALSE(list->selectedItem());
  EXPECT_EQ(delegate->selected.back(), std::nullopt);  // so the create button goes off
}

}  // namespace
