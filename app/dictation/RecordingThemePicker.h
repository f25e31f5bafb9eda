#pragma once

#include "app/dictation/RecordingThemeSurface.h"
#include "core/dictation/RecordingTheme.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QButtonGroup;
class QLabel;

namespace kestrelink {

namespace platform {
class MotionPreference;
}

class SettingsManager;

// The Dictation settings block where the recording theme is chosen: a live preview of the
// chosen theme in its recording, processing or complete look, one card per theme, and the
// theme's summary. The choice is the setting, which tells the shell to move a running
// dictation's display.
class RecordingThemePicker : public QWidget {
    Q_OBJECT
public:
    enum class PreviewState { recording = 0, processing = 1, complete = 2 };
    static constexpr int previewTickMilliseconds = 100;

    // `hasSpeechModel` says whether live words can run in the user's language; empty: the
    // installed speech models decide.
    RecordingThemePicker(SettingsManager& settings, std::shared_ptr<platform::MotionPreference> motion,
                         std::function<bool()> hasSpeechModel = {}, QWidget* parent = nullptr);

    void selectTheme(RecordingTheme theme);
    PreviewState previewState() const { return m_previewState; }
    void setPreviewState(PreviewState state);

    RecordingThemeSurface* preview() const { return m_surface; }
    QWidget* previewStage() const { return m_stage; }
    QAbstractButton* themeCard(RecordingTheme theme) const;
    QString summaryText() const;
    bool showsLiveWordsNote() const;
    // The live theme is chosen and no speech model serves the user's language.
    bool showsSpeechModelNote() const;
    bool isPreviewTicking() const { return m_tick.isActive(); }
    double previewLevel() const { return m_level; }

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuildPreview();
    void refresh();
    void colourCaptions();
    void tick();
    void updateTicking();

    SettingsManager& m_settings;
    std::shared_ptr<platform::MotionPreference> m_motion;
    PreviewState m_previewState = PreviewState::recording;
    QDateTime m_startedAt;
    double m_level = 0.6;
    QTimer m_tick;

    QButtonGroup* m_segments;
    QWidget* m_stage;
    QPointer<RecordingThemeSurface> m_surface;
    QLabel* m_caption;
    QButtonGroup* m_cards;
    QLabel* m_summary;
    QLabel* m_liveNote;
    QLabel* m_speechModelNote;
    std::function<bool()> m_hasSpeechModel;
};

} // namespace kestrelink
