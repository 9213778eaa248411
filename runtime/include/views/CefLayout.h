#pragma once

// How a panel places its children: a box (a row or a column, with flex) or fill (every child
// takes the whole panel). The algorithms are in runtime/README.md.

#include "runtime/include/views/CefView.h"

struct CefBoxLayoutSettings {
  // A row (true) or a column.
  int horizontal = 0;
  int inside_border_horizontal_spacing = 0;
  int inside_border_vertical_spacing = 0;
  CefInsets inside_border_insets;
  int between_child_spacing = 0;
  cef_axis_alignment_t main_axis_alignment = CEF_AXIS_ALIGNMENT_START;
  cef_axis_alignment_t cross_axis_alignment = CEF_AXIS_ALIGNMENT_STRETCH;
  int minimum_cross_axis_size = 0;
  int default_flex = 0;
};

class CefBoxLayout;
class CefFillLayout;

class CefLayout : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefBoxLayout> AsBoxLayout() = 0;
  virtual CefRefPtr<CefFillLayout> AsFillLayout() = 0;
  // False once its panel has another layout.
  virtual bool IsValid() = 0;
};

class CefBoxLayout : public CefLayout {
 public:
  // A child with flex > 0 takes a share of the free (or missing) main-axis space in proportion
  // to its flex.
  virtual void SetFlexForView(CefRefPtr<CefView> view, int flex) = 0;
  virtual void ClearFlexForView(CefRefPtr<CefView> view) = 0;
};

class CefFillLayout : public CefLayout {};
