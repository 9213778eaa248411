/*
 * Builds menus and view trees from JSON text and connects their named objects to an owner. A
 * reader first makes the objects and collects the outlets, throwing InterfaceFileError with the
 * path of the value at fault; the load function then offers the outlets to the owner and calls
 * awakeFromNib last. A menu becomes the application's main menu only after its outlets are
 * connected, and a window is closed again when connecting fails. View classes that are not built
 * in come from a registry guarded by a mutex.
 */
#include "platform/appkit/InterfaceFile.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/appkit/Application.h"
#include "platform/appkit/Box.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/CollectionView.h"
#include "platform/appkit/ImageView.h"
#include "platform/appkit/LayoutConstraint.h"
#include "platform/appkit/ProgressIndicator.h"
#include "platform/appkit/StackView.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/TextView.h"
#include "platform/appkit/Window.h"

namespace platform::appkit::InterfaceFile {

namespace {

// Held back until the whole file has been read, so a malformed file connects nothing to the owner.
struct Outlet {
  std::string name;
  std::shared_ptr<MenuItem> item;
};

// Reads one menu file, with readMenu and readItem calling each other for submenus. `where` grows
// along the way, so an error can name its place. Use one reader per file, since the outlets add
// up.
class Reader {
 public:
  Reader(std::string_view name, std::shared_ptr<InterfaceOwner> owner) : name_(name), owner_(std::move(owner)) {}

  std::shared_ptr<Menu> read(std::string_view text) {
    // With an error code, parse reports bad JSON here instead of throwing an exception of its own,
    // so callers see an InterfaceFileError for it.
    boost::system::error_code ec;
    boost::json::value document = boost::json::parse(text, ec);
    if (ec) fail("", "not JSON (" + ec.message() + ")");
    const auto* root = document.if_object();
    if (!root) fail("", "expected an object");
    // Unknown keys are errors here and in the menus and items below, so a misspelt key is reported
    // instead of being ignored.
    for (const auto& entry : *root)
      if (entry.key() != "menu") fail("", "unknown key \"" + std::string(entry.key()) + "\"");
    const auto* menu = root->if_contains("menu");
    if (!menu) fail("", "no \"menu\"");
    return readMenu(*menu, "menu");
  }

  const std::vector<Outlet>& outlets() const { return outlets_; }

 private:
  // Gives messages such as "Main.json: menu.items[2].tag: expected an integer". An empty `where`,
  // used for the document as a whole, drops the middle part.
  [[noreturn]] void fail(const std::string& where, const std::string& what) const {
    throw InterfaceFileError(std::string(name_) + (where.empty() ? "" : ": " + where) + ": " + what);
  }

  std::string text(const boost::json::value& value, const std::string& where) const {
    if (!value.is_string()) fail(where, "expected text");
    return std::string(value.get_string());
  }

  bool flag(const boost::json::value& value, const std::string& where) const {
    if (!value.is_bool()) fail(where, "expected true or false");
    return value.get_bool();
  }

  // Both keys are optional: an empty object gives a menu as Menu::make leaves it. Items are added
  // in the order of the list.
  std::shared_ptr<Menu> readMenu(const boost::json::value& value, const std::string& where) {
    const auto* object = value.if_object();
    if (!object) fail(where, "expected an object");
    auto menu = Menu::make();
    for (const auto& entry : *object) {
      const std::string key(entry.key());
      const std::string at = where + "." + key;
      if (key == "title") {
        menu->setTitle(text(entry.value(), at));
      } else if (key == "items") {
        const auto* items = entry.value().if_array();
        if (!items) fail(at, "expected a list");
        for (std::size_t i = 0; i < items->size(); ++i)
          menu->addItem(readItem((*items)[i], at + "[" + std::to_string(i) + "]"));
      } else {
        fail(where, "unknown key \"" + key + "\"");
      }
    }
    return menu;
  }

  std::shared_ptr<MenuItem> readItem(const boost::json::value& value, const std::string& where) {
    const auto* object = value.if_object();
    if (!object) fail(where, "expected an object");
    // Tested before the title, which a separator does not have and an ordinary item must have. A
    // false value is refused instead of being read as an ordinary item.
    if (const auto* separator = object->if_contains("separator")) {
      if (!flag(*separator, where + ".separator")) fail(where + ".separator", "only true makes a separator");
      if (object->size() != 1) fail(where, "a separator takes no other keys");
      return MenuItem::separatorItem();
    }
    // Looked up ahead of the loop because the item is made from it, wherever the key stands in the
    // object; the loop then skips it.
    const auto* title = object->if_contains("title");
    if (!title) fail(where, "no \"title\"");
    auto item = MenuItem::make(text(*title, where + ".title"));
    for (const auto& entry : *object) {
      const std::string key(entry.key());
      const std::string at = where + "." + key;
      const auto& v = entry.value();
      if (key == "title") {
        continue;
      } else if (key == "action") {
        const std::string selector = text(v, at);
        if (selector.empty()) fail(at, "empty selector");
        item->setAction(selector);
      } else if (key == "target") {
        const std::string target = text(v, at);
        if (target != "owner") fail(at, "unknown target \"" + target + "\" (only \"owner\")");
        // The owner is known only as an InterfaceOwner, so the cast finds out whether it also
        // takes actions. A null owner casts to null and is refused by the same check.
        auto ownerTarget = std::dynamic_pointer_cast<ActionTarget>(owner_);
        if (!ownerTarget) fail(at, "the owner takes no actions");
        item->setTarget(ownerTarget);
      } else if (key == "keyEquivalent") {
        item->setKeyEquivalent(text(v, at));
      } else if (key == "modifiers") {
        const auto* list = v.if_array();
        if (!list) fail(at, "expected a list");
        // Starts from zero, so the list replaces the item's modifiers instead of adding to them;
        // an empty list means none. Without the key the item keeps the mask it was made with.
        std::uint64_t mask = 0;
        for (const auto& m : *list) {
          const std::string name = text(m, at);
          if (name == "command")
            mask |= commandKeyMask;
          else if (name == "shift")
            mask |= shiftKeyMask;
          else if (name == "option")
            mask |= optionKeyMask;
          else if (name == "control")
            mask |= controlKeyMask;
          else
            fail(at, "unknown modifier \"" + name + "\"");
        }
        item->setKeyEquivalentModifierMask(mask);
      } else if (key == "tag") {
        // The parser stores 3 as a signed integer but 3.0 as a double, so 3.0 is refused, as is a
        // number too large for 64 signed bits.
        if (!v.is_int64()) fail(at, "expected an integer");
        item->setTag(v.get_int64());
      } else if (key == "state") {
        const std::string state = text(v, at);
        if (state == "on")
          item->setState(ControlStateValue::on);
        else if (state == "off")
          item->setState(ControlStateValue::off);
        else if (state == "mixed")
          item->setState(ControlStateValue::mixed);
        else
          fail(at, "unknown state \"" + state + "\"");
      } else if (key == "hidden") {
        item->setHidden(flag(v, at));
      } else if (key == "enabled") {
        item->setEnabled(flag(v, at));
      } else if (key == "outlet") {
        const std::string outlet = text(v, at);
        if (outlet.empty()) fail(at, "empty outlet name");
        // The list and the menu share the item, so the owner is handed the very object that the
        // menu shows.
        outlets_.push_back({outlet, item});
      } else if (key == "submenu") {
        item->setSubmenu(readMenu(v, at));
      } else {
        fail(where, "unknown key \"" + key + "\"");
      }
    }
    return item;
  }

  // Only a view of the caller's text, so the name has to outlive the reader.
  std::string_view name_;
  std::shared_ptr<InterfaceOwner> owner_;
  std::vector<Outlet> outlets_;
};

// Guards the map below. Registration and lookup both take it, so views may be loaded on one thread
// while another registers a class.
std::mutex viewClassesMutex;

// Created on first use, so a class can be registered from another file's static initializer,
// whatever the order of initialization.
std::map<std::string, ViewFactory, std::less<>>& viewClasses() {
  static std::map<std::string, ViewFactory, std::less<>> classes;
  return classes;
}

struct ViewOutlet {
  std::string name;
  std::shared_ptr<View> view;
};

struct ConstraintOutlet {
  std::string name;
  std::shared_ptr<LayoutConstraint> constraint;
};

// Reads one view file: a root that is either a view or a window, and optional extra views under
// "objects". readView calls itself for subviews and gathers outlets from the whole tree, so the
// outlets of nested views and of extra objects end up in the same lists.
class ViewReader {
 public:
  ViewReader(std::string_view name, std::shared_ptr<InterfaceOwner> owner) : name_(name), owner_(std::move(owner)) {}

  LoadedViews read(std::string_view text) {
    boost::system::error_code ec;
    boost::json::value document = boost::json::parse(text, ec);
    if (ec) fail("", "not JSON (" + ec.message() + ")");
    const auto* root = document.if_object();
    if (!root) fail("", "expected an object");
    LoadedViews loaded;
    const boost::json::value* window = nullptr;
    for (const auto& entry : *root) {
      const std::string key(entry.key());
      if (key == "view") {
        loaded.view = readView(entry.value(), "view");
      } else if (key == "window") {
        // Only remembered here; the window is made once the other keys have been read, wherever it
        // stands in the file.
        window = &entry.value();
      } else if (key == "objects") {
        const auto* list = entry.value().if_array();
        if (!list) fail("objects", "expected a list");
        for (std::size_t i = 0; i < list->size(); ++i)
          loaded.objects.push_back(readView((*list)[i], "objects[" + std::to_string(i) + "]"));
      } else {
        fail("", "unknown key \"" + key + "\"");
      }
    }
    // Extra objects alone are not enough: loadViewsFromText needs a root to connect as "view" or
    // "window".
    if (!loaded.view && !window) fail("", "no \"view\"");
    if (loaded.view && window) fail("", "both a \"view\" and a \"window\"");
    // Last, so that a malformed file leaves no window among the application's windows.
    if (window) loaded.window = readWindow(*window, "window");
    return loaded;
  }

  const std::vector<ViewOutlet>& outlets() const { return outlets_; }
  const std::vector<ConstraintOutlet>& constraintOutlets() const { return constraintOutlets_; }

 private:
  [[noreturn]] void fail(const std::string& where, const std::string& what) const {
    throw InterfaceFileError(std::string(name_) + (where.empty() ? "" : ": " + where) + ": " + what);
  }

  std::string text(const boost::json::value& value, const std::string& where) const {
    if (!value.is_string()) fail(where, "expected text");
    return std::string(value.get_string());
  }

  // Makes constraints that fix the view's own width or height to a constant. The keys may come in
  // any order, so an entry's values are gathered first and the constraint is made after the loop.
  void readConstraints(View& view, const boost::json::value& value, const std::string& where) {
    const auto* list = value.if_array();
    if (!list) fail(where, "expected a list");
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string at = where + "[" + std::to_string(i) + "]";
      const auto* object = (*list)[i].if_object();
      if (!object) fail(at, "expected an object");
      // Both are optional so that a missing key can be told from a real value: a constant of 0 is
      // valid, no constant is an error.
      std::optional<LayoutAttribute> attribute;
      std::optional<double> constant;
      bool active = true;
      std::string outlet;
      for (const auto& entry : *object) {
        const std::string key(entry.key());
        if (key == "attribute") {
          const std::string name = text(entry.value(), at + ".attribute");
          if (name == "width")
            attribute = LayoutAttribute::width;
          else if (name == "height")
            attribute = LayoutAttribute::height;
          else
            fail(at + ".attribute", "unknown attribute \"" + name + "\" (only \"width\" or \"height\")");
        } else if (key == "constant") {
          constant = number(entry.value(), at + ".constant");
        } else if (key == "active") {
          active = flag(entry.value(), at + ".active");
        } else if (key == "outlet") {
          outlet = text(entry.value(), at + ".outlet");
          if (outlet.empty()) fail(at + ".outlet", "empty outlet name");
        } else {
          fail(at, "unknown key \"" + key + "\"");
        }
      }
      if (!attribute) fail(at, "no \"attribute\"");
      if (!constant) fail(at, "no \"constant\"");
      const LayoutAnchor anchor = *attribute == LayoutAttribute::width ? view.widthAnchor() : view.heightAnchor();
      auto constraint = anchor.constraintEqualToConstant(*constant);
      // With "active" false the constraint is made but left off. An outlet gives the owner a
      // handle to switch it on later.
      if (active) constraint->setActive(true);
      if (!outlet.empty()) constraintOutlets_.push_back({outlet, constraint});
    }
  }
  bool flag(const boost::json::value& value, const std::string& where) const {
    if (!value.is_bool()) fail(where, "expected true or false");
    return value.get_bool();
  }
  // Whole numbers and fractions are stored as different JSON kinds; both are accepted and
  // converted, so 10 and 10.5 work alike.
  double number(const boost::json::value& value, const std::string& where) const {
    if (!value.is_number()) fail(where, "expected a number");
    return value.to_number<double>();
  }
  // Insists on the exact count, so callers can index the result without checking its size.
  std::vector<double> numbers(const boost::json::value& value, std::size_t count, const std::string& where) const {
    const auto* list = value.if_array();
    if (!list || list->size() != count) fail(where, "expected a list of " + std::to_string(count) + " numbers");
    std::vector<double> result;
    for (const auto& v : *list) result.push_back(number(v, where));
    return result;
  }
  // Resolves a reference to the owner in the role that a key asks for, as button target or
  // collection delegate. "owner" is the only name accepted, and an owner that does not implement T
  // is an error. `role` is used only in the messages.
  template <class T>
  std::shared_ptr<T> ownerAs(const std::string& value, const std::string& where, const char* role) const {
    if (value != "owner") fail(where, "unknown " + std::string(role) + " \"" + value + "\" (only \"owner\")");
    auto typed = std::dynamic_pointer_cast<T>(owner_);
    if (!typed) fail(where, "the owner cannot be the " + std::string(role));
    return typed;
  }

  // The built-in names are compared before the registry is asked, so a factory registered under
  // one of them, such as "NSView", is not used.
  std::shared_ptr<View> make(const std::string& className, const std::string& where) const {
    if (className == "NSView") return std::make_shared<View>();
    if (className == "NSButton") return std::make_shared<Button>();
    if (className == "NSTextField") return std::make_shared<TextField>();
    if (className == "NSTextView") return std::make_shared<TextView>();
    if (className == "NSImageView") return std::make_shared<ImageView>();
    if (className == "NSProgressIndicator") return std::make_shared<ProgressIndicator>();
    if (className == "NSBox") return std::make_shared<Box>();
    if (className == "NSStackView") return std::make_shared<StackView>();
    if (className == "NSCollectionView") return std::make_shared<CollectionView>();
    ViewFactory factory;
    {
      // The factory is copied under the lock and called after its release. A factory that
      // registers a class or loads views itself would otherwise wait for a mutex that its own
      // thread holds.
      std::lock_guard lock(viewClassesMutex);
      const auto found = viewClasses().find(className);
      if (found != viewClasses().end()) factory = found->second;
    }
    if (!factory) fail(where, "unknown class \"" + className + "\"");
    auto view = factory();
    if (!view) fail(where, "the class \"" + className + "\" made no view");
    return view;
  }

  // The class's own keys; false for a key the class does not take.
  bool readOwnKey(View& view, const std::string& key, const boost::json::value& v, const std::string& at) {
    // The casts match derived classes as well, so a registered class that derives from Button
    // takes the button's keys. The first matching branch decides; a key it does not know is not
    // tried on the later ones.
    if (auto* button = dynamic_cast<Button*>(&view)) {
      // The comma operator runs the setter and then yields true, which tells readView that the key
      // was taken.
      if (key == "title") return button->setTitle(text(v, at)), true;
      if (key == "action") {
        const std::string selector = text(v, at);
        if (selector.empty()) fail(at, "empty selector");
        return button->setAction(selector), true;
      }
      if (key == "target") return button->setTarget(ownerAs<ActionTarget>(text(v, at), at, "target")), true;
      if (key == "enabled") return button->setEnabled(flag(v, at)), true;
      if (key == "keyEquivalent") return button->setKeyEquivalent(text(v, at)), true;
      if (key == "transparent") return button->setTransparent(flag(v, at)), true;
      return false;
    }
    if (auto* imageView = dynamic_cast<ImageView*>(&view)) {
      // A resource that is not found gives a null image, so the view stays empty and the load goes
      // on.
      if (key == "image") return imageView->setImage(Image::named(text(v, at))), true;
      if (key == "symbol") {
        const std::string symbol = text(v, at);
        // systemSymbol makes an image for whatever name it is given, so an empty name has to be
        // caught here.
        if (symbol.empty()) fail(at, "empty symbol name");
        return imageView->setImage(Image::systemSymbol(symbol)), true;
      }
      return false;
    }
    if (auto* stack = dynamic_cast<StackView*>(&view)) {
      if (key == "orientation") {
        const std::string orientation = text(v, at);
        if (orientation == "horizontal")
          stack->setOrientation(UserInterfaceLayoutOrientation::horizontal);
        else if (orientation == "vertical")
          stack->setOrientation(UserInterfaceLayoutOrientation::vertical);
        else
          fail(at, "unknown orientation \"" + orientation + "\"");
        return true;
      }
      if (key == "spacing") return stack->setSpacing(number(v, at)), true;
      return false;
    }
    if (auto* field = dynamic_cast<TextField*>(&view)) {
      if (key == "text") return field->setStringValue(text(v, at)), true;
      if (key == "label") {
        // True gives the field the look and behaviour of a label, with the text colour taken from
        // a real one; false changes nothing. Keys apply in file order, so an "editable" after
        // "label" overrides it, and one before it is overridden.
        if (flag(v, at)) {
          const auto label = TextField::labelWithString("");
          field->setEditable(false);
          field->setSelectable(false);
          field->setBordered(false);
          field->setDrawsBackground(false);
          field->setTextColor(label->textColor());
        }
        return true;
      }
      if (key == "editable") return field->setEditable(flag(v, at)), true;
      if (key == "bold") {
        // Changes one property of the current font and sets it back, so "bold" and "fontSize" keep
        // each other's value in either order.
        Font font = field->font();
        font.bold = flag(v, at);
        return field->setFont(font), true;
      }
      if (key == "fontSize") {
        Font font = field->font();
        font.pointSize = number(v, at);
        return field->setFont(font), true;
      }
      return false;
    }
    if (auto* textView = dynamic_cast<TextView*>(&view)) {
      if (key == "text") return textView->setString(text(v, at)), true;
      if (key == "editable") return textView->setEditable(flag(v, at)), true;
      return false;
    }
    if (auto* indicator = dynamic_cast<ProgressIndicator*>(&view)) {
      // The style is the one key of its own that an indicator takes.
      if (key != "style") return false;
      const std::string style = text(v, at);
      if (style == "spinning")
        indicator->setStyle(ProgressIndicator::Style::spinning);
      else if (style == "bar")
        indicator->setStyle(ProgressIndicator::Style::bar);
      else
        fail(at, "unknown style \"" + style + "\"");
      return true;
    }
    if (auto* box = dynamic_cast<Box*>(&view)) {
      if (key == "title") return box->setTitle(text(v, at)), true;
      return false;
    }
    if (auto* collection = dynamic_cast<CollectionView*>(&view)) {
      if (key == "delegate")
        return collection->setDelegate(ownerAs<CollectionViewDelegate>(text(v, at), at, "delegate")), true;
      if (key == "itemSize") {
        // Width first, then height.
        const auto size = numbers(v, 2, at);
        return collection->setItemSize({size[0], size[1]}), true;
      }
      if (key == "headerHeight") return collection->setHeaderHeight(number(v, at)), true;
      if (key == "spacing") return collection->setSpacing(number(v, at)), true;
      if (key == "selectable") return collection->setSelectable(flag(v, at)), true;
      if (key == "allowsMultipleSelection") return collection->setAllowsMultipleSelection(flag(v, at)), true;
      if (key == "allowsEmptySelection") return collection->setAllowsEmptySelection(flag(v, at)), true;
      return false;
    }
    return false;
  }

  // Works in two steps: the loop checks the keys and reads frame and style, then subviews and
  // title are read. The window itself is made only when nothing is left that a malformed file
  // could fail on.
  std::shared_ptr<Window> readWindow(const boost::json::value& value, const std::string& where) {
    const auto* object = value.if_object();
    if (!object) fail(where, "expected an object");
    Rect frame = makeRect(0, 0, 480, 360);
    unsigned style = kStandardWindowStyle;
    for (const auto& entry : *object) {
      const std::string key(entry.key());
      const std::string at = where + "." + key;
      if (key == "frame") {
        const auto f = numbers(entry.value(), 4, at);
        // Only width and height are checked; the origin may be negative.
        if (f[2] < 0 || f[3] < 0) fail(at, "a negative size");
        frame = makeRect(f[0], f[1], f[2], f[3]);
      } else if (key == "style") {
        const auto* list = entry.value().if_array();
        if (!list) fail(at, "expected a list");
        // The list replaces the standard style instead of adding to it: "titled" and "closable"
        // give just those two, and an empty list gives a borderless window.
        style = windowStyleBorderless;
        for (const auto& item : *list) {
          const std::string name = text(item, at);
          if (name == "titled")
            style |= windowStyleTitled;
          else if (name == "closable")
            style |= windowStyleClosable;
          else if (name == "miniaturizable")
            style |= windowStyleMiniaturizable;
          else if (name == "resizable")
            style |= windowStyleResizable;
          else if (name == "utility")
            style |= windowStyleUtilityWindow;
          else
            fail(at, "unknown style \"" + name + "\"");
        }
      } else if (key != "title" && key != "subviews") {
        // "title" and "subviews" count as known here, though they are read further down.
        fail(where, "unknown key \"" + key + "\"");
      }
    }
    // Views first: a malformed window leaves none among the application's windows.
    std::vector<std::shared_ptr<View>> subviews;
    if (const auto* list = object->if_contains("subviews")) {
      if (!list->is_array()) fail(where + ".subviews", "expected a list");
      for (std::size_t i = 0; i < list->get_array().size(); ++i)
        subviews.push_back(readView(list->get_array()[i], where + ".subviews[" + std::to_string(i) + "]"));
    }
    std::string title;
    // An absent title leaves the empty string, which is then set on the window.
    if (const auto* t = object->if_contains("title")) title = text(*t, where + ".title");
    auto window = Window::create(frame, "NSWindow", style);
    window->setTitle(std::move(title));
    // The subviews go into the content view that the window already has, in list order, and the
    // local list gives up its references.
    for (auto& view : subviews) window->contentView()->addSubview(std::move(view));
    return window;
  }

  // Makes the view, then applies its keys in file order. Subviews are complete, with their own
  // children, before they are added, and an error in one of them ends the whole load with the full
  // path, such as "view.subviews[1].frame".
  std::shared_ptr<View> readView(const boost::json::value& value, const std::string& where) {
    const auto* object = value.if_object();
    if (!object) fail(where, "expected an object");
    // Looked up ahead of the loop, since the class decides which other keys are valid and may
    // stand after them in the file.
    const auto* className = object->if_contains("class");
    if (!className) fail(where, "no \"class\"");
    auto view = make(text(*className, where + ".class"), where);
    for (const auto& entry : *object) {
      const std::string key(entry.key());
      const std::string at = where + "." + key;
      const auto& v = entry.value();
      if (key == "class") {
        continue;
      } else if (key == "frame") {
        const auto f = numbers(v, 4, at);
        if (f[2] < 0 || f[3] < 0) fail(at, "a negative size");
        view->setFrame(makeRect(f[0], f[1], f[2], f[3]));
      } else if (key == "hidden") {
        view->setHidden(flag(v, at));
      } else if (key == "outlet") {
        const std::string outlet = text(v, at);
        // "view" is kept for the root, which loadViewsFromText connects under that name; a second
        // one would clash with it.
        if (outlet.empty() || outlet == "view") fail(at, "an outlet needs a name other than \"view\"");
        outlets_.push_back({outlet, view});
      } else if (key == "subviews") {
        const auto* list = v.if_array();
        if (!list) fail(at, "expected a list");
        for (std::size_t i = 0; i < list->size(); ++i)
          view->addSubview(readView((*list)[i], at + "[" + std::to_string(i) + "]"));
      } else if (key == "constraints") {
        readConstraints(*view, v, at);
      } else if (!readOwnKey(*view, key, v, at)) {
        // Keys common to views are handled first and the class gets the rest; a key that neither
        // takes ends the load.
        fail(where, "unknown key \"" + key + "\" for " + view->className());
      }
    }
    return view;
  }

  std::string_view name_;
  std::shared_ptr<InterfaceOwner> owner_;
  std::vector<ViewOutlet> outlets_;
  std::vector<ConstraintOutlet> constraintOutlets_;
};

}  // namespace

// Registering a name again replaces its factory. Views already made are not affected.
void registerViewClass(std::string className, ViewFactory factory) {
  std::lock_guard lock(viewClassesMutex);
  viewClasses()[std::move(className)] = std::move(factory);
}

// Reads the text, connects the root and then the named outlets, and wakes the owner last. An owner
// is required, because even a file without outlets has a root to connect.
LoadedViews loadViewsFromText(std::string_view text, std::string_view name, std::shared_ptr<InterfaceOwner> owner) {
  if (!owner) throw InterfaceFileError(std::string(name) + ": a view file needs an owner");
  ViewReader reader(name, owner);
  // Stands outside the try block: the reader makes a window only as its last step, so a malformed
  // file leaves none to close.
  LoadedViews loaded = reader.read(text);
  try {
    if (loaded.window) {
      // The owner answers false for a name it does not have, which turns a mismatch between file
      // and owner into an error.
      if (!owner->connectWindowOutlet("window", loaded.window))
        throw InterfaceFileError(std::string(name) + ": the owner has no outlet \"window\"");
    } else if (!owner->connectViewOutlet("view", loaded.view)) {
      throw InterfaceFileError(std::string(name) + ": the owner has no outlet \"view\"");
    }
    for (const auto& outlet : reader.outlets())
      if (!owner->connectViewOutlet(outlet.name, outlet.view))
        throw InterfaceFileError(std::string(name) + ": the owner has no outlet \"" + outlet.name + "\" for " +
                                 outlet.view->className());
    for (const auto& outlet : reader.constraintOutlets())
      if (!owner->connectConstraintOutlet(outlet.name, outlet.constraint))
        throw InterfaceFileError(std::string(name) + ": the owner has no outlet \"" + outlet.name +
                                 "\" for a layout constraint");
  } catch (...) {
    // A window that was made does not stay among the application's windows.
    if (loaded.window) {
      // Set before close(), because closing is what acts on it.
      loaded.window->setReleasedWhenClosed(true);
      loaded.window->close();
    }
    // Passes on the same exception. Outlets that were connected before the failure are not taken
    // back, so the owner may hold some of them.
    throw;
  }
  // Comes after the last outlet, so the owner can use its views and constraints in it.
  owner->awakeFromNib();
  return loaded;
}

LoadedViews loadViews(const std::filesystem::path& file, std::shared_ptr<InterfaceOwner> owner) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw InterfaceFileError(file.string() + ": cannot be read");
  std::ostringstream text;
  // Copies the whole file at once. An empty file gives empty text, which the reader then refuses
  // as not JSON.
  text << in.rdbuf();
  if (in.bad()) throw InterfaceFileError(file.string() + ": cannot be read");
  // Only the file name goes into later messages, not the whole path. The temporary string lives
  // until the call returns, which is long enough for the views the reader keeps.
  return loadViewsFromText(text.str(), file.filename().string(), std::move(owner));
}

// Unlike a view file, a menu may be loaded without an owner, as long as it names no target and no
// outlet; a null owner fails on the first of either.
std::shared_ptr<Menu> loadFromText(std::string_view text, std::string_view name,
                                   std::shared_ptr<InterfaceOwner> owner) {
  Reader reader(name, owner);
  auto menu = reader.read(text);
  for (const auto& outlet : reader.outlets()) {
    if (!owner || !owner->connectOutlet(outlet.name, outlet.item))
      throw InterfaceFileError(std::string(name) + ": the owner has no outlet \"" + outlet.name + "\"");
  }
  // Done after the outlets are connected, so a failed load leaves the previous main menu in place,
  // and before awakeFromNib, so the owner finds the new one there.
  Application::shared().setMainMenu(menu);
  if (owner) owner->awakeFromNib();
  return menu;
}

// Reads the file as loadViews does, but takes the text for a menu.
std::shared_ptr<Menu> load(const std::filesystem::path& file, std::shared_ptr<InterfaceOwner> owner) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw InterfaceFileError(file.string() + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw InterfaceFileError(file.string() + ": cannot be read");
  return loadFromText(text.str(), file.filename().string(), std::move(owner));
}

// The form that reports failure as false instead of throwing, with the reason on standard error.
// Only InterfaceFileError is treated this way; other exceptions, such as one thrown by the owner
// in awakeFromNib, reach the caller.
bool loadNibNamed(std::string_view name, const std::filesystem::path& resourceFolder,
                  std::shared_ptr<InterfaceOwner> owner) {
  try {
    // The name comes without its extension: "Main" loads "Main.json" from the folder.
    load(resourceFolder / (std::string(name) + ".json"), std::move(owner));
    return true;
  } catch (const InterfaceFileError& error) {
    // The name is a string_view and need not end in a null character, so its length is passed
    // along, as the int that printf expects.
    std::fprintf(stderr, "Could not load the interface file %.*s: %s\n", static_cast<int>(name.size()), name.data(),
                 error.what());
    return false;
  }
}

}  // namespace platform::appkit::InterfaceFile
