#pragma once

#include "core/dictation/DictationState.h"
#include "core/dictation/RecordingTheme.h"
#include "core/notch/NotchContentPlacement.h"
#include "core/notch/NotchGeometry.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kestrelink {

namespace platform {
class MotionPreference;
}

class DirectDictationController;
class FloatingRecordingPanel;
class NotchPanelController;
class NotificationCenter;
class SettingsManager;

// The notch panel as the dictation status uses it.
class DictationNotchSurface {
public:
    virtual ~DictationNotchSurface() = default;
    virtual bool isVisible() const = 0;
    virtual void setOpaqueSurface(bool opaque) = 0;
    // The panel takes `content` over.
    virtual void present(QWidget* content, const NotchGeometry& geometry, NotchContentPlacement placement,
                         std::function<void()> cancelHandler, double contentWidth, double contentHeight) = 0;
    // Animated unless motion is reduced.
    virtual void updateContentHeight(double height) = 0;
    // At once (ending any close still under way), or with the closing animation.
    virtual void hide(bool immediately) = 0;
};

// The floating recording panel as the dictation status uses it.
class DictationFloatingSurface {
public:
    virtual ~DictationFloatingSurface() = default;
    virtual void show(DirectDictationController& controller, RecordingTheme theme) = 0;
    virtual void hide() = 0;
};

// Where a running dictation shows its status, chosen by the recording theme: the band around
// the notch (the card below it on error) for `notch`, the live panel below the notch for
// `live`, the floating panel for the other themes. Follows every state the controller reports,
// moves the status when the theme changes mid-dictation, and clears the way for the dictation
// shortcut. Main thread only.
class DictationStatusPresenter : public QObject {
    Q_OBJECT
public:
    enum class Presentation { recordingBand, detail };

    struct Dependencies {
        DirectDictationController& controller;
        DictationNotchSurface& notch;
        DictationFloatingSurface& floating;
        SettingsManager& settings;
        NotificationCenter& notifications;
        // The screen under the pointer; none without any screen.
        std::function<std::optional<NotchGeometry>()> notchGeometry;
        std::shared_ptr<platform::MotionPreference> motion;
        // Drops a selection capture the assistant still runs, putting the clipboard back.
        std::function<void()> cancelPendingAssistantPresentation;
    };

    static constexpr double bandWingWidth = 56;
    static constexpr double detailWidth = 320;
    static constexpr double detailHeight = 70;
    static constexpr double liveWidth = 500;
    static constexpr double liveHeight = 160;

    explicit DictationStatusPresenter(Dependencies dependencies, QObject* parent = nullptr);

    // The dictation shortcut once the shell's own checks passed: a pending assistant capture
    // is dropped, a notch panel that shows something else closes at once, and the dictation
    // toggles.
    void toggleDirectDictation();

    void directDictationStateChanged(const DictationState& state);
    void presentDirectDictationStatus(Presentation requested);
    void dismissDirectDictationStatus();
    void recordingThemeChanged();

    std::optional<Presentation> presentation() const { return m_presentation; }

    // The dictation shortcut as the notch band's stop help names it; none while unset.
    static std::optional<QString> stopShortcutLabel(const SettingsManager& settings);

private:
    void presentInNotch();
    void presentLive(Presentation requested);
    void cancelDictation();

    Dependencies m_deps;
    std::optional<Presentation> m_presentation;
};

// The program's notch panel and floating panel behind the surfaces above.
class NotchPanelDictationSurface final : public DictationNotchSurface {
public:
    explicit NotchPanelDictationSurface(NotchPanelController& panel) : m_panel(panel) {}
    bool isVisible() const override;
    void setOpaqueSurface(bool opaque) override;
    void present(QWidget* content, const NotchGeometry& geometry, NotchContentPlacement placement,
                 std::function<void()> cancelHandler, double contentWidth, double contentHeight) override;
    void updateContentHeight(double height) override;
    void hide(bool immediately) override;

private:
    NotchPanelController& m_panel;
};

class FloatingPanelDictationSurface final : public DictationFloatingSurface {
public:
    explicit FloatingPanelDictationSurface(FloatingRecordingPanel& panel) : m_panel(panel) {}
    void show(DirectDictationController& controller, RecordingTheme theme) override;
    void hide() override;

private:
    FloatingRecordingPanel& m_panel;
};

} // namespace kestrelink
