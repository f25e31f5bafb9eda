#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace kestrelink {

// The look the Cloud Library page and its issues list share, on the library window's dark
// surfaces. Sizes follow the text styles of the other settings pages.
namespace CloudPageStyle {

inline constexpr int title2 = 17;
inline constexpr int headline = 13;
inline constexpr int body = 13;
inline constexpr int callout = 12;
inline constexpr int caption = 11;

QColor primary();
QColor secondary();
QColor orange();
// A wrapping plain-text label (data from outside is never read as markup).
QLabel* text(const QString& text, int size, QColor color, QFont::Weight weight = QFont::Normal,
             QWidget* parent = nullptr);
// A button that reads as plain text in the secondary colour.
QPushButton* plainButton(const QString& title, QWidget* parent = nullptr);

} // namespace CloudPageStyle

} // namespace kestrelink
