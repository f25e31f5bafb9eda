#pragma once

#include "app/dictation/LiveRecordingThemeView.h"
#include "core/dictation/RecordingTheme.h"

#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPropertyAnimation;

namespace kestrelink {

namespace platform {
class EscapeKeyObserver;
class MotionPreference;
} // namespace platform

class DirectDictationController;

// The screens the floating panel can show on, and where the pointer is.
class RecordingPanelScreens : public QObject {
    Q_OBJECT
public:
    struct Screen {
        QString name;
        QRect frame;
        // The area without the desktop's bars and docks.
        QRect availableFrame;

        friend bool operator==(const Screen&, const Screen&) = default;
    };

    using QObject::QObject;
    // In the desktop's order.
    virtual QList<Screen> screens() const = 0;
    virtual std::optional<Screen> mainScreen() const = 0;
    virtual QPoint pointer() const = 0;

    // The desktop's screens as Qt sees them.
    static std::unique_ptr<RecordingPanelScreens> desktop();

Q_SIGNALS:
    // A screen came, went, or changed its frame or bars.
    void changed();
};

// The window of the floating recording display: borderless, above every other window on every
// desktop, shown without taking the keyboard and never focused (an override-redirect window).
// With a compositor it is translucent and only the display takes clicks; without one it is cut
// to the display's outline.
class PassiveRecordingPanel : public QWidget {
    Q_OBJECT
public:
    explicit PassiveRecordingPanel(bool compositing, QWidget* parent = nullptr);
    bool isCompositing() const { return m_compositing; }
    // The part of the window that is drawn and takes clicks, in window coordinates.
    void setOutline(const QPainterPath& outline);

Q_SIGNALS:
    void framePainted();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applyShape();

    bool m_compositing;
    QPainterPath m_outline;
};

// Shows the dictation's recording display for the floating themes: centred 12 pixels below the
// top of the usable area of the screen the user works on, growing and shrinking with the
// display, and turning Escape into a cancel of the dictation while it never has the keyboard.
// One instance lives for the whole run. Main thread only.
class FloatingRecordingPanel : public QObject {
    Q_OBJECT
public:
    static constexpr int padding = 16;
    static constexpr int topMargin = 12;
    static constexpr int resizeMilliseconds = 250;

    struct Environment {
        std::shared_ptr<RecordingPanelScreens> screens;
        std::shared_ptr<platform::MotionPreference> motion;
        // Escape typed into other programs; may be null where no observer can run.
        std::shared_ptr<platform::EscapeKeyObserver> escapeObserver;
        // Unset: ask the desktop whether a compositing manager runs.
        std::optional<bool> compositing;
        // The dictation shortcut's label for the views; none when unset.
        std::function<std::optional<QString>()> stopShortcut;
    };
    static Environment desktopEnvironment();

    explicit FloatingRecordingPanel(Environment environment, QObject* parent = nullptr);
    ~FloatingRecordingPanel() override;

    // Shows or refreshes the display for `controller` in `theme`; called again on every state
    // change while it shows. Nothing happens without any screen.
    void show(DirectDictationController& controller, RecordingTheme theme);
    void hide();

    PassiveRecordingPanel* panel() const { return m_panel; }
    bool isVisible() const;
    LiveRecordingThemeView* hostedView() const { return m_view; }
    std::optional<QString> activeScreen() const;
    // Where the panel stands or is heading to.
    QRect targetFrame() const { return m_targetFrame; }
    bool hasEscapeMonitors() const { return m_escapeWatched || m_localEscapeFilter; }
    bool isResizing() const;

    // The hosted view reported its size (without the padding).
    void handleContentSize(QSizeF size);
    void handleScreenChange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<RecordingPanelScreens::Screen> chooseScreen() const;
    std::optional<RecordingPanelScreens::Screen> currentActiveScreen() const;
    QRect frameOn(const RecordingPanelScreens::Screen& screen, QSize size) const;
    void setFrame(const QRect& frame, bool animated);
    void updateOutline();
    void installEscapeMonitors();
    void removeEscapeMonitors();
    void cancelFromEscape();
    bool reducesMotion() const;

    Environment m_env;
    PassiveRecordingPanel* m_panel;
    QPointer<QWidget> m_hosting;
    QPointer<LiveRecordingThemeView> m_view;
    std::optional<RecordingPanelScreens::Screen> m_activeScreen;
    std::function<void()> m_onCancel;
    QRect m_targetFrame;
    QPointer<QPropertyAnimation> m_resize;
    QMetaObject::Connection m_escapeConnection;
    bool m_escapeWatched = false;
    bool m_localEscapeFilter = false;
};

} // namespace kestrelink
