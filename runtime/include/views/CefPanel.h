#pragma once

#include <cstddef>

#include "runtime/include/views/CefLayout.h"
#include "runtime/include/views/CefView.h"

class CefPanelDelegate : public CefViewDelegate {};

class CefPanel : public CefView {
 public:
  // A panel with a fill layout.
  static CefRefPtr<CefPanel> CreatePanel(CefRefPtr<CefPanelDelegate> delegate);

  virtual CefRefPtr<CefWindow> AsWindow() = 0;
  virtual CefRefPtr<CefFillLayout> SetToFillLayout() = 0;
  virtual CefRefPtr<CefBoxLayout> SetToBoxLayout(const CefBoxLayoutSettings& settings) = 0;
  virtual CefRefPtr<CefLayout> GetLayout() = 0;
  // Lays the children out now.
  virtual void Layout() = 0;
  // A view that already has a parent is moved here.
  virtual void AddChildView(CefRefPtr<CefView> view) = 0;
  virtual void AddChildViewAt(CefRefPtr<CefView> view, int index) = 0;
  virtual void ReorderChildView(CefRefPtr<CefView> view, int index) = 0;
  virtual void RemoveChildView(CefRefPtr<CefView> view) = 0;
  virtual void RemoveAllChildViews() = 0;
  virtual std::size_t GetChildViewCount() = 0;
  virtual CefRefPtr<CefView> GetChildViewAt(int index) = 0;
};
