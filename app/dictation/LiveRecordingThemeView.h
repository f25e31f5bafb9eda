#pragma once

#include "app/dictation/RecordingThemeSurface.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kestrelink {

class DirectDictationController;

// The recording display every host shows for a running dictation: a theme surface fed with the
// controller's state, level, live words and destination, whose buttons act on the controller.
// It tells its host the size of what it draws whenever that changes.
class LiveRecordingThemeView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<platform::MotionPreference> motion;
        // The dictation shortcut's label for the notch band's stop help; none when unset.
        std::optional<QString> stopShortcut;
    };

    LiveRecordingThemeView(DirectDictationController& controller, RecordingTheme theme, double centerGap,
                           std::function<void(QSizeF)> onSizeChange, Options options, QWidget* parent = nullptr);

    RecordingThemeSurface& surface() const { return *m_surface; }
    QPainterPath outline() const;
    QSize sizeHint() const override;

    // "Open saved recording": the dictation's entry (read now) is cancelled and shown in the
    // library; nothing happens when the dictation has none.
    static void openSavedRecording(DirectDictationController* controller);

protected:
    void showEvent(QShowEvent* event) override;

private:
    RecordingSurfaceValues values() const;
    void refresh();
    void reportSize(QSize size);

    QPointer<DirectDictationController> m_controller;
    RecordingTheme m_theme;
    double m_centerGap;
    std::function<void(QSizeF)> m_onSizeChange;
    Options m_options;
    RecordingThemeSurface* m_surface;
    QSize m_reportedSize;
};

} // namespace kestrelink
