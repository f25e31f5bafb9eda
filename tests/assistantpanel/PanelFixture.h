/*
 * Builds an assistant view inside a shown, activated notch panel, over a session whose answers and
 * transcriptions come from test doubles. A test calls open() first, which creates session, panel
 * and view in that order and waits for the instruction field to take focus. It then drives the
 * panel with pressKey() and answer(), and reads the outcome from the session or from the fields
 * the view's callbacks fill. The view refers to the session, so teardown runs the other way round.
 */
#pragma once

#include "app/assistant/AssistantKeyboardMonitor.h"
#include "app/assistant/AssistantView.h"
#include "app/capture/DictationRecorder.h"
#include "app/notch/NotchPanel.h"
#include "core/common/NotificationCenter.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "tests/assistant/AssistantTestDoubles.h"
#include "tests/support/TestHelpers.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

namespace kestrelink::test {

// Numbers start at 1: a count of 2 gives "Action 1" with "Prompt 1", then "Action 2" with "Prompt
// 2". A count of 0 gives an empty list. The ids are new on each call, so compare titles or prompts
// between lists, not ids.
inline QList<QuickAction> numberedActions(int count)
{
    QList<QuickAction> actions;
    for (int i = 1; i <= count; ++i)
        actions.append(QuickAction(QUuid::createUuid(), QStringLiteral("Action %1").arg(i),
                                   QStringLiteral("sparkles"), QStringLiteral("Prompt %1").arg(i),
                                   false));
    return actions;
}

// One assistant panel over a scripted session, hosted in a real notch panel window.
class PanelFixture : public XdgTest {
protected:
    struct Options {
        AssistantSession::Mode mode = AssistantSession::Mode::compose();
        std::optional<QPixmap> screenshot;
        bool needsAccessibility = false;
        // A negative count leaves the settings' quick actions as they are, while 0 stores an empty
        // list.
        int quickActions = 4;
        std::optional<QString> appName = QStringLiteral("Editor");
        std::function<QDateTime()> recorderClock;
    };

    // A failed wait at the end only returns from here; the calling test runs on unless it checks
    // for a fatal failure itself.
    void open(Options options)
    {
        // Stored before the view exists, so the view finds them when it is constructed.
        if (options.quickActions >= 0)
            settings.setQuickActions(numberedActions(options.quickActions));
        session = std::make_unique<AssistantSession>(
            options.mode, options.appName, std::chrono::milliseconds(40),
            [this](const QString& request) { return streams(request); },
            [this](const QString& file, const QString& model) { return transcription(file, model); });
        panel = std::make_unique<NotchPanel>(true, false);
        panel->setOutline([] {
            QPainterPath path;
            path.addRect(0, 0, 640, 900);
            return path;
        }());
        panel->setSurface({QColor(28, 28, 30), QColor(18, 18, 20)}, 0, 900);
        DictationRecorder::Options recorderOptions;
        recorderOptions.temporaryFolder = xdg.root() + QStringLiteral("/recordings");
        recorderOptions.clock = options.recorderClock;
        auto ownedRecorder = std::make_unique<DictationRecorder>(recorderOptions);
        // Taken before the move below, which hands the recorder over and leaves ownedRecorder
        // empty.
        recorder = ownedRecorder.get();
        // Has no owner until addWidget() makes it a child of the panel, which then deletes it.
        view = new AssistantView(*session, std::nullopt, options.needsAccessibility,
                                 options.screenshot, settings, std::move(ownedRecorder),
                                 std::make_unique<AssistantKeyboardMonitor>());
        view->setFocusDelay(std::chrono::milliseconds(0));
        view->onInsert = [this](const QString& text) { inserted.append(text); };
        view->onOpenSettings = [this] { ++settingsOpened; };
        view->onClose = [this] { ++closeRequests; };
        view->onContentHeightChange = [this](qreal height) { reportedHeights.append(height); };
        auto* layout = new QVBoxLayout(panel.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        panel->resize(640, 900);
        panel->show();
        panel->activateWindow();
        // A widget gets keyboard focus only in the active window, and the wait below depends on
        // that.
        QApplication::setActiveWindow(panel.get());
        ASSERT_TRUE(waitUntil([this] { return field()->hasFocus(); }));
    }

    void TearDown() override
    {
        // The view goes with its panel, while the session it refers to still exists; view and
        // recorder dangle from here on.
        panel.reset();
        session.reset();
    }

    QLineEdit* field() const { return view->findChild<QLineEdit*>(QStringLiteral("instructionField")); }
    template <typename T = QWidget>
    T* part(const char* name) const
    {
        return view->findChild<T*>(QString::fromLatin1(name));
    }

    // A key press as the X server reports it: the physical key code with the produced text.
    bool pressKey(quint32 keyCode, Qt::Key key, const QString& text,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false)
    {
        // Without a focused widget the press goes to the instruction field. Delivery is
        // synchronous, so the result already tells whether a handler accepted the key.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : field();
        QKeyEvent press(QEvent::KeyPress, key, modifiers, keyCode, 0, 0, text, autoRepeat);
        QApplication::sendEvent(target, &press);
        return press.isAccepted();
    }

    // Answers the latest request with `text` and waits for the finished answer.
    void answer(const QString& text)
    {
        // Without a request there is no stream to answer, and last() would have nothing to return.
        ASSERT_FALSE(streams.sinks.empty());
        streams.last().yield(text);
        streams.last().finish();
        ASSERT_TRUE(waitUntil([this] { return session->phase().kind == AssistantSession::Phase::Kind::done; }));
    }

    UserDefaults defaults{QStringLiteral("panel")};
    NotificationCenter notifications;
    // Keeps references to the two members above, so it must stay declared after them.
    SettingsManager settings{defaults, notifications};
    ScriptedStreams streams;
    PendingTranscription transcription;
    std::unique_ptr<AssistantSession> session;
    std::unique_ptr<NotchPanel> panel;
    AssistantView* view = nullptr;
    DictationRecorder* recorder = nullptr;
    QStringList inserted;
    int settingsOpened = 0;
    int closeRequests = 0;
    QList<qreal> reportedHeights;
};

} // namespace kestrelink::test
