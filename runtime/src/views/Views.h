#pragma once

// Internal entry points of the Views data for the backend and the test driver.

#include "runtime/src/views/BrowserViewImpl.h"
#include "runtime/src/views/Controls.h"
#include "runtime/src/views/WindowImpl.h"

namespace runtime::views {

// Presses a button as a click would: a label button's OnButtonPressed, a menu button's
// OnMenuButtonPressed (with the point below its trailing edge). False when it is disabled.
bool pressButton(CefRefPtr<CefButton> button);

// A window of the runtime's own for a popup's browser view that no delegate placed: the view
// fills it, placed where the page's features say (centred without a position, at the page's
// size or the view's own); it is shown at once, and closing it asks the browser
// (TryCloseBrowser).
CefRefPtr<WindowImpl> createDefaultPopupWindow(CefRefPtr<BrowserViewImpl> view, const CefPopupFeatures& features);

// Closes every open window and forgets pending layouts (runtime shutdown).
void closeAllWindows();

// Where the window showing the view is; false when the view is in no window.
bool windowPlacementFor(CefBrowserView* view, WindowPlacement& placement);

// A popup that the opener's OnBeforePopup let through, on the UI thread: when the opener is
// shown in a browser view, its delegate gives the popup view's delegate and may place the
// view (OnPopupBrowserViewCreated); otherwise the popup gets a window of the runtime
// (createDefaultPopupWindow). An opener outside Views gets a popup browser outside Views.
void createPopupBrowser(BrowserCreateParams params, const CefPopupFeatures& features);

}  // namespace runtime::views
