#pragma once

#include "app/capture/PasteboardSnapshot.h"
#include "app/capture/TextCaptureClock.h"
#include "platform/accessibility/AccessibilityReader.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/frontapp/FrontApplicationTracker.h"
#include "platform/keysynth/KeySynthesizer.h"
#include "tests/support/TestHelpers.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QSet>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace kestrelink::test {

// The clipboard's whole content, waited for (a fake's comes at once).
inline PasteboardSnapshot snapshotOf(platform::Clipboard& clipboard)
{
    auto taken = std::make_shared<std::optional<PasteboardSnapshot>>();
    PasteboardSnapshot::capture(clipboard, [taken](PasteboardSnapshot snapshot) { *taken = std::move(snapshot); });
    waitUntil([&] { return taken->has_value(); }, std::chrono::seconds(30));
    return taken->value_or(PasteboardSnapshot{});
}

// A clock that only moves when told to; due timers run in order of their due time.
class FakeTextCaptureClock : public TextCaptureClock {
public:
    std::chrono::milliseconds now() const override { return m_now; }

    TimerId schedule(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        const TimerId id = m_nextId++;
        m_timers.emplace(std::make_pair(m_now + delay, id), std::move(callback));
        return id;
    }

    void cancel(TimerId timer) override
    {
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (it->first.second == timer) {
                m_timers.erase(it);
                return;
            }
        }
    }

    void advance(std::chrono::milliseconds duration)
    {
        const auto end = m_now + duration;
        while (!m_timers.empty() && m_timers.begin()->first.first <= end) {
            auto first = m_timers.begin();
            m_now = std::max(m_now, first->first.first);
            auto callback = std::move(first->second);
            m_timers.erase(first);
            callback();
        }
        m_now = end;
    }

    std::size_t pendingTimers() const { return m_timers.size(); }

private:
    std::chrono::milliseconds m_now{1000};
    TimerId m_nextId = 1;
    std::map<std::pair<std::chrono::milliseconds, TimerId>, std::function<void()>> m_timers;
};

inline platform::RunningApplication makeApplication(qint64 pid, quint64 window, const QString& className)
{
    platform::RunningApplication application;
    application.processId = pid;
    application.window = window;
    application.className = className;
    application.instanceName = className.toLower();
    application.title = className + QStringLiteral(" window");
    return application;
}

// The window manager: activation brings an application to the front at once.
class FakeFrontApplicationTracker : public platform::FrontApplicationTracker {
public:
    std::optional<platform::RunningApplication> front;
    QSet<qint64> terminated;
    QList<platform::RunningApplication> activations;
    bool activationTakesEffect = true;

    std::optional<platform::RunningApplication> frontmostApplication() override { return front; }
    bool isTerminated(const platform::RunningApplication& application) override
    {
        return terminated.contains(application.processId);
    }
    void activate(const platform::RunningApplication& application) override
    {
        activations.append(application);
        if (activationTakesEffect)
            front = application;
    }
    QImage icon(const platform::RunningApplication&) override { return {}; }

    // The user (or the window manager) brings `application` to the front.
    void bringToFront(const platform::RunningApplication& application)
    {
        front = application;
        Q_EMIT applicationActivated(application);
    }
};

class FakeAccessibilityReader : public platform::AccessibilityReader {
public:
    bool trusted = true;
    QHash<qint64, QString> selections;  // pid -> selected text; missing: unreadable
    // pid -> what the application highlights (PRIMARY), read where `selections` has no answer
    QHash<qint64, QString> highlights;
    QHash<qint64, FocusedText> fields;  // pid -> focused field; missing: none
    int lookups = 0;                    // focused objects looked up so far

    bool isTrusted() override { return trusted; }
    std::unique_ptr<FocusedElement> focusedElement(const platform::RunningApplication& application) override
    {
        waitWhileHeld();
        ++lookups;
        return std::make_unique<Element>(*this, application.processId);
    }

    // While held, every question waits, as one to a hung application does, until released.
    void holdAnswers()
    {
        const std::lock_guard lock(m_gate);
        m_held = true;
    }
    void releaseAnswers()
    {
        {
            const std::lock_guard lock(m_gate);
            m_held = false;
        }
        m_released.notify_all();
    }

private:
    void waitWhileHeld()
    {
        std::unique_lock lock(m_gate);
        m_released.wait(lock, [this] { return !m_held; });
    }

    std::mutex m_gate;
    std::condition_variable m_released;
    bool m_held = false;

    // Reads the reader's tables as they are at the time of the read.
    class Element : public FocusedElement {
    public:
        Element(FakeAccessibilityReader& reader, qint64 pid) : m_reader(reader), m_pid(pid) {}
        std::optional<QString> selectedText() override
        {
            if (auto selected = selectedTextOfFocusedObject())
                return selected;
            if (!m_reader.highlights.value(m_pid).isEmpty())
                return m_reader.highlights.value(m_pid);
            return std::nullopt;
        }
        std::optional<QString> selectedTextOfFocusedObject() override
        {
            m_reader.waitWhileHeld();
            if (!m_reader.selections.contains(m_pid))
                return std::nullopt;
            return m_reader.selections.value(m_pid);
        }
        std::optional<FocusedText> focusedText() override
        {
            m_reader.waitWhileHeld();
            if (!m_reader.fields.contains(m_pid))
                return std::nullopt;
            return m_reader.fields.value(m_pid);
        }

    private:
        FakeAccessibilityReader& m_reader;
        qint64 m_pid;
    };
};

// A clipboard with one owner at a time and a change count that moves on every change.
class FakeClipboard : public platform::Clipboard {
public:
    QList<Item> items;
    std::optional<qint64> owner;
    quint64 count = 0;
    int writes = 0;  // clears and writes made through the interface
    // True: a read of the whole content waits until `finishReads`, as a slow owner makes it.
    bool deferReads = false;
    std::vector<ContentCompletion> pendingReads;
    // True: a read of the text waits until `answerTextReads`; the limit of every read.
    bool deferTextReads = false;
    std::vector<TextCompletion> pendingTextReads;
    std::vector<std::chrono::milliseconds> textReadLimits;

    void readContent(ContentCompletion done) override
    {
        if (!deferReads) {
            Clipboard::readContent(std::move(done));
            return;
        }
        pendingReads.push_back(std::move(done));
    }
    // Answers the waiting reads with the content as it is now.
    void finishReads()
    {
        auto reads = std::move(pendingReads);
        pendingReads.clear();
        for (auto& done : reads)
            Clipboard::readContent(std::move(done));
    }

    void readText(std::chrono::milliseconds limit, TextCompletion done) override
    {
        textReadLimits.push_back(limit);
        if (!deferTextReads) {
            Clipboard::readText(limit, std::move(done));
            return;
        }
        pendingTextReads.push_back(std::move(done));
    }
    // Answers the waiting text reads with the text as it is now, or as a reader that gave up
    // on a silent owner.
    void answerTextReads(bool gaveUp = false)
    {
        auto reads = std::move(pendingTextReads);
        pendingTextReads.clear();
        for (auto& done : reads)
            done(gaveUp ? TextRead{std::nullopt, true} : TextRead{text(), false});
    }

    quint64 changeCount() override { return count; }
    QList<QStringList> itemTypes() override
    {
        QList<QStringList> types;
        for (const Item& item : items) {
            QStringList names;
            for (const Entry& entry : item)
                names.append(entry.type);
            types.append(names);
        }
        return types;
    }
    std::optional<QByteArray> data(qsizetype item, const QString& type) override
    {
        if (item < 0 || item >= items.size())
            return std::nullopt;
        for (const Entry& entry : items.at(item)) {
            if (entry.type == type && !entry.data.isNull())
                return entry.data;
        }
        return std::nullopt;
    }
    void clear() override
    {
        ++writes;
        setContent({}, std::nullopt);
    }
    void writeItems(const QList<Item>& written) override
    {
        ++writes;
        setContent(written, QCoreApplication::applicationPid());
    }
    void writeText(const QString& text) override
    {
        ++writes;
        setContent({Item{{QStringLiteral("text/plain"), text.toUtf8()}}}, QCoreApplication::applicationPid());
    }
    std::optional<QString> text() override
    {
        for (const Item& item : items) {
            for (const Entry& entry : item) {
                if (entry.type == QLatin1String("text/plain"))
                    return QString::fromUtf8(entry.data);
            }
        }
        return std::nullopt;
    }
    std::optional<qint64> ownerProcessId() override { return owner; }

    // Another program takes the clipboard.
    void setContent(const QList<Item>& content, std::optional<qint64> newOwner)
    {
        items = content;
        owner = newOwner;
        ++count;
    }
    void copyText(const QString& text, qint64 byProcess)
    {
        setContent({Item{{QStringLiteral("text/plain"), text.toUtf8()}}}, byProcess);
    }
};

class FakeKeySynthesizer : public platform::KeySynthesizer {
public:
    struct Event {
        Chord chord;
        bool down;
        friend bool operator==(const Event&, const Event&) = default;
    };
    // Presses and releases in the order they were handed over; a stroke hands over both at once.
    QList<Event> events;
    bool canCreateEvents = true;
    bool keysDown = false;
    // What the focused application does when a chord goes down.
    std::function<void(const Chord&)> onPress;

    bool strike(const Chord& chord) override
    {
        if (!canCreateEvents)
            return false;
        events.append({chord, true});
        if (onPress)
            onPress(chord);
        events.append({chord, false});
        return true;
    }
    bool keysHeld() override { return keysDown; }
};

} // namespace kestrelink::test
