// Inside qvui.so: the dialogs' provider on a display and the console's
// widgets, kept in step with its controls.
#pragma once
#include <string>
#include <vector>
#include "ui/dialogs.h"

namespace qv::ui::detail {

// The GTK provider when this thread is the UI thread of a display, else null.
DialogProvider* DisplayDialogs();
// The GTK message boxes this (UI) thread shows now, each ended as Esc would.
void EndShownBoxes();
// Gives the shown console its widgets (once; a console without GTK has none).
void ConsoleWidgets(HWND console);
// A field's or the button's text changed.
void ConsoleTextChanged(HWND control);
// The list's lines or selection (-1: none) changed.
void ConsoleListChanged(HWND list, const std::vector<std::u16string>& lines, int selected);

}  // namespace qv::ui::detail
