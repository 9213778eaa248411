#pragma once

// A menu: commands, separators, check and radio items and sub-menus, each with a label,
// visibility, enabled state, an optional accelerator and colours. A model is data; showing it
// is the Views window's business (CefWindow::ShowMenu).

#include <cstddef>

#include "runtime/include/CefBase.h"
#include "runtime/include/CefString.h"
#include "runtime/include/CefTypes.h"

class CefMenuModel;

class CefMenuModelDelegate : public virtual CefBaseRefCounted {
 public:
  virtual void ExecuteCommand(CefRefPtr<CefMenuModel> menu_model, int command_id, cef_event_flags_t event_flags) = 0;
  virtual void MenuWillShow(CefRefPtr<CefMenuModel> /*menu_model*/) {}
  virtual void MenuClosed(CefRefPtr<CefMenuModel> /*menu_model*/) {}
};

class CefMenuModel : public virtual CefBaseRefCounted {
 public:
  // A top-level menu; its sub-menus share its delegate.
  static CefRefPtr<CefMenuModel> CreateMenuModel(CefRefPtr<CefMenuModelDelegate> delegate);

  virtual bool IsSubMenu() = 0;
  virtual bool Clear() = 0;
  virtual std::size_t GetCount() = 0;
  virtual bool AddSeparator() = 0;
  virtual bool AddItem(int command_id, const CefString& label) = 0;
  virtual bool AddCheckItem(int command_id, const CefString& label) = 0;
  virtual bool AddRadioItem(int command_id, const CefString& label, int group_id) = 0;
  virtual CefRefPtr<CefMenuModel> AddSubMenu(int command_id, const CefString& label) = 0;
  virtual bool InsertItemAt(std::size_t index, int command_id, const CefString& label) = 0;
  virtual bool Remove(int command_id) = 0;
  virtual bool RemoveAt(std::size_t index) = 0;
  // -1 when absent.
  virtual int GetIndexOf(int command_id) = 0;
  virtual int GetCommandIdAt(std::size_t index) = 0;
  virtual CefString GetLabel(int command_id) = 0;
  virtual CefString GetLabelAt(std::size_t index) = 0;
  virtual bool SetLabel(int command_id, const CefString& label) = 0;
  virtual cef_menu_item_type_t GetType(int command_id) = 0;
  virtual cef_menu_item_type_t GetTypeAt(std::size_t index) = 0;
  virtual CefRefPtr<CefMenuModel> GetSubMenu(int command_id) = 0;
  virtual CefRefPtr<CefMenuModel> GetSubMenuAt(std::size_t index) = 0;
  virtual bool IsVisible(int command_id) = 0;
  virtual bool SetVisible(int command_id, bool visible) = 0;
  virtual bool IsEnabled(int command_id) = 0;
  virtual bool SetEnabled(int command_id, bool enabled) = 0;
  virtual bool IsChecked(int command_id) = 0;
  virtual bool SetChecked(int command_id, bool checked) = 0;
  virtual bool SetAccelerator(int command_id, int key_code, bool shift_pressed, bool ctrl_pressed,
                              bool alt_pressed) = 0;
  virtual bool GetAccelerator(int command_id, int& key_code, bool& shift_pressed, bool& ctrl_pressed,
                              bool& alt_pressed) = 0;
  // Colours of one item, or with command_id -1 (index -1) the defaults of the whole menu.
  // A colour of 0 means "not set".
  virtual bool SetColor(int command_id, cef_menu_color_type_t color_type, cef_color_t color) = 0;
  virtual bool SetColorAt(int index, cef_menu_color_type_t color_type, cef_color_t color) = 0;
  virtual bool GetColor(int command_id, cef_menu_color_type_t color_type, cef_color_t& color) = 0;
  virtual bool GetColorAt(int index, cef_menu_color_type_t color_type, cef_color_t& color) = 0;
};
