#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform::appkit {

class Window;

// The application object: the ordered list of its open windows. Main thread only.
class Application {
 public:
  static Application& shared();

  // Every open window, front to back (shown or not).
  std::vector<std::shared_ptr<Window>> orderedWindows() const;
  // The front-most visible window; null when none is visible.
  std::shared_ptr<Window> mainWindow() const;

  // Window classes that a framework has made available, looked up by name.
  void registerWindowClass(const std::string& className);
  bool isWindowClassLoaded(const std::string& className) const;

 private:
  friend class Window;
  void addWindow(const std::shared_ptr<Window>& window);
  void bringToFront(const Window* window);
  void removeWindow(const Window* window);

  std::vector<std::shared_ptr<Window>> windows_;  // front first
  std::vector<std::string> classes_;
};

}  // namespace platform::appkit
