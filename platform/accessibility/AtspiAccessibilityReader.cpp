/*
 * Reads the selection and the focused text of another application through AT-SPI. The AT-SPI calls
 * run on one thread with its own GLib main loop; callers on other threads hand it work and wait.
 * Focus events fill a map from process id to the object focused last; a lookup tries that entry
 * first and walks the application's tree only when the entry is missing or has lost the focus. The
 * element it returns sends its reads and its final release to the same thread, so it must be
 * destroyed before the reader that made it.
 */
#include "platform/accessibility/AtspiAccessibilityReader.h"

#include "core/common/Logging.h"
#include "platform/accessibility/InputTrust.h"

#include <QDeadlineTimer>

#include <atspi/atspi.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kestrelink::platform {

namespace {

// Keeps one GObject reference and drops it on scope exit.
template <typename T>
struct Ref {
    T* object = nullptr;
    Ref() = default;
    // Takes over a reference the caller already owns, such as the ones the AT-SPI getters return;
    // a borrowed pointer goes through shared(), or the object would lose a reference it still
    // needs.
    explicit Ref(T* owned) : object(owned) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept
    {
        std::swap(object, other.object);
        return *this;
    }
    ~Ref()
    {
        if (object)
            g_object_unref(object);
    }
    static Ref shared(T* borrowed) { return Ref(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr); }
    explicit operator bool() const { return object != nullptr; }
};

// Frees and clears the error, so that the same variable can go to the next call: GLib expects a
// null GError there.
bool succeeded(GError*& error)
{
    if (!error)
        return true;
    g_error_free(error);
    error = nullptr;
    return false;
}

bool hasState(AtspiAccessible* object, AtspiStateType state)
{
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    if (!states)
        return false;
    const bool result = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return result;
}

// Gives 0 when the process cannot be read. The lookup searches for positive ids only, so such an
// object never matches.
qint64 processOf(AtspiAccessible* object)
{
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(object, &error);
    return succeeded(error) ? qint64(pid) : 0;
}

Ref<AtspiAccessible> applicationOf(qint64 processId, const QDeadlineTimer& deadline)
{
    GError* error = nullptr;
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return {};
    const gint count = atspi_accessible_get_child_count(desktop.object, &error);
    if (!succeeded(error))
        return {};
    for (gint i = 0; i < count && !deadline.hasExpired(); ++i) {
        Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(desktop.object, i, &error));
        if (!succeeded(error) || !child)
            continue;
        if (processOf(child.object) == processId)
            return child;
    }
    return {};
}

// The focused object below `root`, searched depth-first through what is showing, until the
// deadline: a huge tree (a spreadsheet, a long document) must not stall the caller.
Ref<AtspiAccessible> findFocused(AtspiAccessible* root, int depth, const QDeadlineTimer& deadline)
{
    // searchFocused starts each window at depth 1. The limit ends the recursion even in a tree
    // whose children lead back to themselves. The deadline is looked at between calls, so it does
    // not cut short a call that is already waiting.
    if (depth > 40 || deadline.hasExpired())
        return {};
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(root, &error);
    if (!succeeded(error))
        return {};
    for (gint i = 0; i < count && !deadline.hasExpired(); ++i) {
        Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(root, i, &error));
        if (!succeeded(error) || !child)
            continue;
        // The focus test comes before the showing test, so a focused object is found even if it
        // does not report itself as showing. Any other object that is not showing is skipped with
        // its whole subtree.
        if (hasState(child.object, ATSPI_STATE_FOCUSED))
            return child;
        if (!hasState(child.object, ATSPI_STATE_SHOWING))
            continue;
        if (auto found = findFocused(child.object, depth + 1, deadline))
            return found;
    }
    return {};
}

// The search for an application no focus event told about: its windows, the active one first.
Ref<AtspiAccessible> searchFocused(qint64 processId, std::chrono::milliseconds budget)
{
    const QDeadlineTimer deadline(budget);
    Ref<AtspiAccessible> application = applicationOf(processId, deadline);
    if (!application) {
        if (deadline.hasExpired())
            qCInfo(Logger::textCapture, "Focused object search stopped after budgetMs=%lld",
                   static_cast<long long>(budget.count()));
        return {};
    }
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(application.object, &error);
    if (!succeeded(error))
        return {};
    std::vector<Ref<AtspiAccessible>> windows;
    for (gint i = 0; i < count; ++i) {
        Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(application.object, i, &error));
        if (succeeded(error) && window)
            windows.push_back(std::move(window));
    }
    std::stable_partition(windows.begin(), windows.end(), [](const Ref<AtspiAccessible>& window) {
        return hasState(window.object, ATSPI_STATE_ACTIVE);
    });
    for (const Ref<AtspiAccessible>& window : windows) {
        if (deadline.hasExpired())
            break;
        // findFocused looks only below its root, so the window itself is tested here. The vector
        // keeps its own reference, hence a second one for the caller.
        if (hasState(window.object, ATSPI_STATE_FOCUSED))
            return Ref<AtspiAccessible>::shared(window.object);
        if (auto found = findFocused(window.object, 1, deadline))
            return found;
    }
    if (deadline.hasExpired())
        qCInfo(Logger::textCapture, "Focused object search stopped after budgetMs=%lld",
               static_cast<long long>(budget.count()));
    return {};
}

QString takeUtf8(gchar* text)
{
    const QString result = QString::fromUtf8(text ? text : "");
    g_free(text);
    return result;
}

// The UTF-16 index of code point `offset` in `text`, clamped to its end.
qsizetype utf16Index(const QString& text, qsizetype offset)
{
    // A surrogate pair is one code point but two units. In a text of a letter, an emoji stored as
    // a pair and another letter, offset 2 gives 1 + 2 = 3, and offset 9 stops at the size, 4.
    qsizetype index = 0;
    for (qsizetype point = 0; point < offset && index < text.size(); ++point)
        index += (text.at(index).isHighSurrogate() && index + 1 < text.size()) ? 2 : 1;
    return qMin(index, text.size());
}

struct Selection {
    gint start = 0;
    gint end = 0;
    bool isEmpty() const { return end <= start; }
};

// The first selection of a text, empty when nothing is selected; absent when unreadable.
std::optional<Selection> firstSelection(AtspiText* text)
{
    GError* error = nullptr;
    const gint count = atspi_text_get_n_selections(text, &error);
    if (!succeeded(error))
        return std::nullopt;
    if (count <= 0)
        return Selection{};
    AtspiRange* range = atspi_text_get_selection(text, 0, &error);
    if (!succeeded(error) || !range)
        return std::nullopt;
    // Put in order, because a range whose start lies after its end would look to isEmpty() like
    // nothing selected.
    const Selection selection{qMin(range->start_offset, range->end_offset),
                              qMax(range->start_offset, range->end_offset)};
    g_free(range);
    return selection;
}

} // namespace

// -- Bus thread ------------------------------------------------------------------------------

// A GLib main loop on a thread of its own, where the bus's messages and events are handled.
class AtspiAccessibilityReader::BusThread {
public:
    BusThread()
        : m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE))
    {
        // Started in the body and not in the initialiser list: the thread writes m_threadId, which
        // is declared after m_thread and would not be constructed yet.
        m_thread = std::thread([this] {
            g_main_context_push_thread_default(m_context);
            m_threadId = std::this_thread::get_id();
            g_main_loop_run(m_loop);
            g_main_context_pop_thread_default(m_context);
        });
    }
    ~BusThread()
    {
        g_main_loop_quit(m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }
    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;

    GMainContext* context() const { return m_context; }

    // Runs `work` on the bus thread and waits for it.
    template <typename Work>
    auto call(Work work) -> decltype(work())
    {
        using Result = decltype(work());
        if (std::this_thread::get_id() == m_threadId)
            return work();
        std::packaged_task<Result()> task(std::move(work));
        std::future<Result> result = task.get_future();
        // A packaged_task can only be moved, while std::function needs something it can copy, so
        // the lambda refers to the local task. get() then blocks until the work has run, and
        // rethrows what it threw.
        post([&task] { task(); });
        return result.get();
    }

private:
    void post(std::function<void()> work)
    {
        // From another thread this queues a source that the loop runs, even one queued before the
        // loop started. The heap copy of the function is deleted by the last callback when the
        // source goes.
        g_main_context_invoke_full(
            m_context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    GMainContext* m_context;
    GMainLoop* m_loop;
    std::thread m_thread;
    std::atomic<std::thread::id> m_threadId;
};

// -- Focus events ---------------------------------------------------------------------------

struct AtspiAccessibilityReader::FocusTracker {
    static constexpr const char* eventType = "object:state-changed:focused";

    FocusTracker()
    {
        // The listener holds a bare pointer to this tracker, so the tracker cannot be copied and
        // must deregister before it is destroyed.
        listener = atspi_event_listener_new(&FocusTracker::onEvent, this, nullptr);
        GError* error = nullptr;
        if (!atspi_event_listener_register(listener, eventType, &error)) {
            succeeded(error);
            qCInfo(Logger::textCapture, "Focus events of the accessibility bus are unavailable");
        }
    }
    ~FocusTracker()
    {
        atspi_event_listener_deregister(listener, eventType, nullptr);
        g_object_unref(listener);
    }
    FocusTracker(const FocusTracker&) = delete;
    FocusTracker& operator=(const FocusTracker&) = delete;

    static void onEvent(AtspiEvent* event, void* data)
    {
        auto* tracker = static_cast<FocusTracker*>(data);
        // Losing the focus is reported too, with another detail1. That leaves the entry alone,
        // since focusedElement checks the state again before using it.
        if (event->source && event->detail1 == 1) {
            if (const qint64 processId = processOf(event->source); processId > 0) {
                // Applications come and go; a few dozen entries are all a session has.
                if (tracker->focused.size() > 64)
                    tracker->focused.clear();
                // This runs on the bus thread, as does the lookup in focusedElement, so the map
                // needs no lock. The entry takes a reference of its own because the event is freed
                // below; the assignment releases the object it held before.
                tracker->focused[processId] = Ref<AtspiAccessible>::shared(event->source);
            }
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    AtspiEventListener* listener = nullptr;
    // Per application, the object that gained its focus last. An application whose window is
    // activated again (after our panel closed) sends no new event: its entry still holds.
    std::unordered_map<qint64, Ref<AtspiAccessible>> focused;
};

// -- Element --------------------------------------------------------------------------------

class AtspiAccessibilityReader::Element final : public AccessibilityReader::FocusedElement {
public:
    Element(BusThread& bus, Ref<AtspiAccessible> object, qint64 processId, const PrimarySelectionSource& primary)
        : m_bus(bus), m_object(std::move(object)), m_processId(processId), m_primary(primary)
    {
    }
    ~Element() override
    {
        // The object is released on the bus thread, where it is used. The assignment swaps it into
        // a temporary that dies inside the lambda, so the release does not slip to the calling
        // thread.
        if (m_object)
            m_bus.call([this] { m_object = {}; });
    }
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    std::optional<QString> selectedTextOfFocusedObject() override
    {
        if (!m_object)
            return std::nullopt;
        return m_bus.call([this]() -> std::optional<QString> {
            Ref<AtspiText> text(atspi_accessible_get_text_iface(m_object.object));
            if (!text)
                return std::nullopt;
            return readSelection(text.object);
        });
    }

    std::optional<QString> selectedText() override
    {
        // An empty string is an answer, nothing selected, and ends the read here. Only an absent
        // one goes on to the highlight, which is fetched on the caller's thread.
        if (auto selected = selectedTextOfFocusedObject())
            return selected;
        // No answer from the focused object: what the application highlights, if it is its.
        if (m_primary && m_processId > 0) {
            if (auto primary = m_primary(m_processId); primary && !primary->isEmpty())
                return primary;
        }
        return std::nullopt;
    }

    std::optional<FocusedText> focusedText() override
    {
        if (!m_object)
            return std::nullopt;
        return m_bus.call([this] { return readFocusedText(); });
    }

private:
    // Fills the result step by step, so a failure returns what the earlier steps read: when the
    // selection cannot be read, value is still set.
    FocusedText readFocusedText()
    {
        FocusedText result;
        Ref<AtspiText> text(atspi_accessible_get_text_iface(m_object.object));
        if (!text)
            return result;
        GError* error = nullptr;
        const QString value = takeUtf8(atspi_text_get_text(text.object, 0, -1, &error));
        if (!succeeded(error))
            return result;
        result.value = value;
        const auto selection = firstSelection(text.object);
        if (!selection || selection->isEmpty())
            return result;
        const QString selected =
            takeUtf8(atspi_text_get_text(text.object, selection->start, selection->end, &error));
        if (!succeeded(error))
            return result;
        result.selectedText = selected;
        // Offsets are characters by the protocol, but some toolkits (Qt among them) send UTF-16
        // units. Each reads its own offsets back consistently, so the text they gave for the
        // range tells which count they used.
        const qsizetype byCharacters = utf16Index(value, selection->start);
        // Example: the value is an emoji stored as a pair, a space and "hello", with "hello"
        // selected. A toolkit that counts characters sends 2, which utf16Index turns into 3, and
        // the five units there match. One that counts UTF-16 units sends 3; taken as characters
        // that gives 4, where "ello" does not match, so 3 is tried as it stands. Both end as
        // location 3, length 5.
        const qsizetype byUnits = selection->start;
        if (value.mid(byCharacters, selected.size()) == selected)
            result.selectedRange = TextRange{byCharacters, selected.size()};
        else if (byUnits <= value.size() && value.mid(byUnits, selected.size()) == selected)
            result.selectedRange = TextRange{byUnits, selected.size()};
        // If neither count matches, the range stays absent but selectedText is kept. The length is
        // the size of the selected text, not end minus start, which may count characters.
        return result;
    }

    // The selected text, empty when the field reports no selection; absent when unreadable.
    static std::optional<QString> readSelection(AtspiText* text)
    {
        const auto selection = firstSelection(text);
        if (!selection)
            return std::nullopt;
        // Present but empty, so that selectedText() does not fall back to the highlight.
        if (selection->isEmpty())
            return QString();
        GError* error = nullptr;
        gchar* selected = atspi_text_get_text(text, selection->start, selection->end, &error);
        if (!succeeded(error))
            return std::nullopt;
        return takeUtf8(selected);
    }

    BusThread& m_bus;
    Ref<AtspiAccessible> m_object;
    qint64 m_processId;
    const PrimarySelectionSource& m_primary;
};

// -- Reader ---------------------------------------------------------------------------------

AtspiAccessibilityReader::AtspiAccessibilityReader(PrimarySelectionSource primaryTextOwnedBy,
                                                   std::chrono::milliseconds lookupBudget)
    : m_primaryTextOwnedBy(std::move(primaryTextOwnedBy))
    , m_lookupBudget(lookupBudget)
    , m_bus(std::make_unique<BusThread>())
{
    // The setup runs on the bus thread and the constructor waits for it, so no lookup starts
    // before m_initialised is settled.
    m_bus->call([this] {
        // 0: connected now, 1: already connected by someone else in this process.
        const int status = atspi_init();
        m_initialised = status == 0 || status == 1;
        if (!m_initialised) {
            qCWarning(Logger::textCapture) << "The accessibility bus is unavailable";
            // Without the bus there is no tracker, and focusedElement gives elements without an
            // object; their selectedText() can still come from the primary selection.
            return;
        }
        // The bus's messages, focus events among them, are handled here from now on.
        atspi_set_main_context(m_bus->context());
        m_focus = std::make_unique<FocusTracker>();
    });
}

AtspiAccessibilityReader::~AtspiAccessibilityReader()
{
    m_bus->call([this] {
        // The tracker goes first, while its thread still runs. The library must also let go of the
        // context before m_bus.reset() ends the loop and drops it.
        m_focus.reset();
        // Another reader of this process may be made later; it takes the bus over again.
        if (m_initialised)
            atspi_set_main_context(nullptr);
    });
    m_bus.reset();
}

bool AtspiAccessibilityReader::isTrusted()
{
    return canSynthesizeInput();
}

std::unique_ptr<AccessibilityReader::FocusedElement> AtspiAccessibilityReader::focusedElement(
    const RunningApplication& application)
{
    const qint64 processId = application.processId;
    Ref<AtspiAccessible> found = m_bus->call([this, processId] {
        Ref<AtspiAccessible> object;
        // An id of 0 must not reach the search: processOf gives 0 for a child it cannot read, and
        // the two would match.
        if (!m_initialised || processId <= 0)
            return object;
        // The object the application's last focus event named, if it still has the focus.
        if (m_focus) {
            const auto known = m_focus->focused.find(processId);
            if (known != m_focus->focused.end() && hasState(known->second.object, ATSPI_STATE_FOCUSED))
                object = Ref<AtspiAccessible>::shared(known->second.object);
        }
        if (!object)
            object = searchFocused(processId, m_lookupBudget);
        return object;
    });
    return std::make_unique<Element>(*m_bus, std::move(found), processId, m_primaryTextOwnedBy);
}

} // namespace kestrelink::platform
