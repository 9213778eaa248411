#pragma once

#include <functional>
#include <vector>

namespace platform::appkit {

// Undo and redo of registered actions: undoing runs the last action and offers it for redo;
// redoing runs it again and offers it for undo; a new registration ends what could be redone.
// Main thread only.
class UndoManager {
 public:
  void registerUndo(std::function<void()> action) {
    undo_.push_back(std::move(action));
    redo_.clear();
  }
  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }
  void undo() { move(undo_, redo_); }
  void redo() { move(redo_, undo_); }

 private:
  static void move(std::vector<std::function<void()>>& from, std::vector<std::function<void()>>& to) {
    if (from.empty()) return;
    auto action = std::move(from.back());
    from.pop_back();
    if (action) action();
    to.push_back(std::move(action));
  }

  std::vector<std::function<void()>> undo_;
  std::vector<std::function<void()>> redo_;
};

}  // namespace platform::appkit
