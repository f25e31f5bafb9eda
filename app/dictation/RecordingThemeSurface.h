#pragma once

#include "core/dictation/DictationState.h"
#include "core/dictation/RecordingTheme.h"

#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;

namespace kestrelink {

namespace platform {
class MotionPreference;
}

class HudLevelBars;
class HudGlowOrb;
class LiveDictationPanelView;

// What a theme surface draws: one dictation state with its level, live words and actions.
// The callbacks that are empty are not offered.
struct RecordingSurfaceValues {
    RecordingTheme theme = RecordingTheme::notch;
    DictationState state;
    double level = 0;
    // The empty middle of the notch band, where the top edge's notch sits.
    double centerGap = 0;
    QString liveText;
    QString liveMessage;
    QImage destinationIcon;
    QString destinationName;
    std::function<void()> onStop;
    std::function<void()> onCancel;
    std::function<void()> onRetry;
    std::function<void()> onOpenSaved;
    bool embeddedInNotch = false;
    // The dictation shortcut as the band's stop help names it; none when no shortcut is set.
    std::optional<QString> stopShortcut;
};

// Draws the recording display of one theme: the live panel for `live`, the band around the
// notch for `notch` (except on error), and the card otherwise. It knows nothing of the
// dictation controller; the level, words and destination change in place, anything else
// rebuilds what it shows.
class RecordingThemeSurface : public QWidget {
    Q_OBJECT
public:
    enum class Look { band, card, livePanel };

    RecordingThemeSurface(RecordingSurfaceValues values, std::shared_ptr<platform::MotionPreference> motion,
                          QWidget* parent = nullptr);

    const RecordingSurfaceValues& values() const { return m_values; }
    void setValues(RecordingSurfaceValues values);
    void setLevel(double level);
    void setLiveText(const QString& text);
    void setLiveMessage(const QString& message);
    void setDestination(const QImage& icon, const QString& name);

    Look look() const { return m_look; }
    static Look lookFor(RecordingTheme theme, const DictationState& state);
    // The shape of what is drawn, in this widget's coordinates; hosts cut or shade to it.
    QPainterPath outline() const;
    // The size the surface wants: what its host fits itself to.
    QSize sizeHint() const override;

Q_SIGNALS:
    // The wanted size changed (a new state, wrapping text).
    void contentSizeChanged(QSize size);

protected:
    bool event(QEvent* event) override;

private:
    void rebuild();
    QWidget* buildBand();
    QWidget* buildCard();
    QWidget* buildLeadingIndicator(int completedWidth);
    QWidget* buildStatusText();
    void noteSize();

    RecordingSurfaceValues m_values;
    std::shared_ptr<platform::MotionPreference> m_motion;
    Look m_look = Look::card;
    QPointer<QWidget> m_content;
    QPointer<HudLevelBars> m_bars;
    QPointer<HudGlowOrb> m_orb;
    QPointer<LiveDictationPanelView> m_livePanel;
    QSize m_reportedSize;
};

} // namespace kestrelink
