// What assistive technology (AT-SPI, through Qt's accessibility) is told
// about a realized design: roles, names, the press action and which
// controls the window holds, in reading order.
#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "host/design.h"

namespace host::qt {

// Describes control `widget` as `control` says; `press` runs when a screen
// reader presses a Button.
void DescribeControl(QWidget* widget, const Control& control, std::function<void()> press);

// The window's accessible children are `children`, in this order; the
// controls left out (access None, hidden) are not announced.
void DescribeWindow(QWidget* window, std::vector<QWidget*> children);

// While a box is open the window chooses nothing, and its entries say so:
// unavailable (neither enabled nor sensitive over AT-SPI), and a press does
// nothing. Only what assistive technology is told changes: disabling the
// widgets would take the focus from the highlighted entry, and the window
// looks the same.
void SetEntriesAvailable(QWidget* window, bool available);

}  // namespace host::qt
