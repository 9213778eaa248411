#pragma once

// Buttons: a label button shows a text and an image; a menu button is a label button that
// opens a menu. Metrics in runtime/README.md.

#include "runtime/include/CefImage.h"
#include "runtime/include/CefMenuModel.h"
#include "runtime/include/views/CefView.h"

class CefLabelButton;
class CefMenuButton;

class CefButton : public CefView {
 public:
  virtual CefRefPtr<CefLabelButton> AsLabelButton() = 0;
  virtual void SetState(cef_button_state_t state) = 0;
  virtual cef_button_state_t GetState() = 0;
  virtual void SetInkDropEnabled(bool enabled) = 0;
  virtual void SetTooltipText(const CefString& tooltip_text) = 0;
  virtual void SetAccessibleName(const CefString& name) = 0;
};

class CefButtonDelegate : public CefViewDelegate {
 public:
  virtual void OnButtonPressed(CefRefPtr<CefButton> button) = 0;
  virtual void OnButtonStateChanged(CefRefPtr<CefButton> /*button*/) {}
};

class CefLabelButton : public CefButton {
 public:
  static CefRefPtr<CefLabelButton> CreateLabelButton(CefRefPtr<CefButtonDelegate> delegate, const CefString& text);

  virtual CefRefPtr<CefMenuButton> AsMenuButton() = 0;
  virtual void SetText(const CefString& text) = 0;
  virtual CefString GetText() = 0;
  // The image for a state; the normal state's image stands in for a state without one.
  virtual void SetImage(cef_button_state_t button_state, CefRefPtr<CefImage> image) = 0;
  virtual CefRefPtr<CefImage> GetImage(cef_button_state_t button_state) = 0;
  virtual void SetTextColor(cef_button_state_t for_state, cef_color_t color) = 0;
  // The text colour of the normal, hovered and pressed states.
  virtual void SetEnabledTextColors(cef_color_t color) = 0;
  virtual cef_color_t GetTextColor(cef_button_state_t for_state) = 0;
  virtual void SetFontList(const CefString& font_list) = 0;
  virtual void SetHorizontalAlignment(cef_horizontal_alignment_t alignment) = 0;
  // The preferred size is never below the minimum nor above a non-empty maximum.
  virtual void SetMinimumSize(const CefSize& size) = 0;
  virtual void SetMaximumSize(const CefSize& size) = 0;
};

// Held while a menu button shows as pressed; the button goes back to normal when the last
// reference goes.
class CefMenuButtonPressedLock : public virtual CefBaseRefCounted {};

class CefMenuButtonDelegate : public CefButtonDelegate {
 public:
  virtual void OnMenuButtonPressed(CefRefPtr<CefMenuButton> menu_button, const CefPoint& screen_point,
                                   CefRefPtr<CefMenuButtonPressedLock> button_pressed_lock) = 0;
  void OnButtonPressed(CefRefPtr<CefButton> /*button*/) override {}
};

class CefMenuButton : public CefLabelButton {
 public:
  static CefRefPtr<CefMenuButton> CreateMenuButton(CefRefPtr<CefMenuButtonDelegate> delegate, const CefString& text);

  // Shows the menu at the screen point (recorded by the window that shows it).
  virtual void ShowMenu(CefRefPtr<CefMenuModel> menu_model, const CefPoint& screen_point,
                        cef_menu_anchor_position_t anchor_position) = 0;
  // Presses the button as a click would.
  virtual void TriggerMenu() = 0;
};
