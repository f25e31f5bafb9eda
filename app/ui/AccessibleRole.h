#pragma once

#include <QAccessible>

class QWidget;

namespace kestrelink {

// Gives `widget` the role assistive tools read for it where Qt would guess another: a checkable
// button is a check box to Qt, but one of several choices is a radio button, a page's tab is a
// page tab and a sidebar entry is a list item; their containers are a tab list or a list.
void setAccessibleRole(QWidget& widget, QAccessible::Role role);

} // namespace kestrelink
