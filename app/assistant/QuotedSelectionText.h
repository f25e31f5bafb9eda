#pragma once

#include <QFont>
#include <QString>

namespace kestrelink {

// The selection the assistant panel quotes, shortened to its first lines at the quote's
// width. The view refreshes many times a second while an answer streams, and a selection may
// run to hundreds of thousands of characters: the shortening is worked out once per
// selection, font and width.
class QuotedSelectionText {
public:
    static constexpr int lines = 3;

    QString text(const QString& selection, const QFont& font, int width);

    // How often the shortening was worked out so far.
    int shortenings() const { return m_shortenings; }

private:
    QString m_selection;
    QFont m_font;
    int m_width = -1;
    QString m_text;
    int m_shortenings = 0;
};

// The start of `text` that fits in `lines` wrapped lines of `width`, ending in an ellipsis
// when cut; the whole text when it fits or when there is no width yet.
QString elidedToLines(const QString& text, const QFont& font, int width, int lines);

} // namespace kestrelink
