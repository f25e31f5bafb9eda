#pragma once

#include "app/dictation/RecordingThemeSurface.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QVariantAnimation;

namespace kestrelink {

class HeadTruncatedText;

// The live theme's display: a black panel 500 wide with the words as they are spoken, the
// caption status next to an orb that follows the voice, Finish and close, and at the end the
// outcome with its retry and review buttons. Inside the notch panel it is drawn flush; on its
// own it is a rounded panel with a border and a shadow. The words, the caption status and the
// level change in place; a new state is a new panel.
class LiveDictationPanelView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 500;
    static constexpr int panelMinimumHeight = 112;
    static constexpr int textLineLimit = 4;

    LiveDictationPanelView(const RecordingSurfaceValues& values, std::shared_ptr<platform::MotionPreference> motion,
                           QWidget* parent = nullptr);

    void setLevel(double level);
    void setText(const QString& text);
    void setMessage(const QString& message);
    void setDestination(const QImage& icon, const QString& name);

    QString statusLine() const;
    QString displayText() const;
    // The orb's symbol and the strength (√ of the clamped level) it is drawn at now.
    QString orbSymbol() const;
    double orbStrength() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Orb;

    void build();
    QWidget* buildHeader();
    QWidget* buildMain();
    QWidget* buildRetryRow();
    void refreshTexts();

    RecordingSurfaceValues m_values;
    std::shared_ptr<platform::MotionPreference> m_motion;
    QPointer<Orb> m_orb;
    QPointer<QLabel> m_status;
    QPointer<HeadTruncatedText> m_text;
    QPointer<QWidget> m_header;
};

// Wrapping text that shows at most its last `maxLines` lines, so that the newest words stay
// in view as the oldest scroll out at the top. No limit when `maxLines` is 0.
class HeadTruncatedText : public QWidget {
    Q_OBJECT
public:
    HeadTruncatedText(const QString& text, const QFont& font, const QColor& colour, double lineSpacing,
                      int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    void setColour(const QColor& colour);
    QString text() const { return m_text; }
    QColor colour() const { return m_colour; }
    // How many lines the text takes at `width`, and how many of them show.
    int lineCount(int width) const;
    int shownLineCount(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_colour;
    double m_lineSpacing;
    int m_maxLines;
};

} // namespace kestrelink
