#include "platform/accessibility/AtspiAccessibilityReader.h"

#include "core/common/Logging.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <X11/Xlib.h>

#include <atspi/atspi.h>

namespace kestrelink::platform {

namespace {

// Keeps one GObject reference and drops it on scope exit.
template <typename T>
struct Ref {
    T* object = nullptr;
    Ref() = default;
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
    explicit operator bool() const { return object != nullptr; }
};

bool succeeded(GError*& error)
{
    if (!error)
        return true;
    g_error_free(error);
    error = nullptr;
    return false;
}

Ref<AtspiAccessible> applicationOf(qint64 processId)
{
    GError* error = nullptr;
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return {};
    const gint count = atspi_accessible_get_child_count(desktop.object, &error);
    if (!succeeded(error))
        return {};
    for (gint i = 0; i < count; ++i) {
        Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(desktop.object, i, &error));
        if (!succeeded(error) || !child)
            continue;
        const guint pid = atspi_accessible_get_process_id(child.object, &error);
        if (succeeded(error) && qint64(pid) == processId)
            return child;
    }
    return {};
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

// The focused object below `root`, searched depth-first through what is showing, within
// bounds so that a huge tree (a spreadsheet, a long document) cannot stall the caller.
Ref<AtspiAccessible> findFocused(AtspiAccessible* root, int depth, int& budget)
{
    if (depth > 40 || --budget < 0)
        return {};
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(root, &error);
    if (!succeeded(error))
        return {};
    for (gint i = 0; i < count && budget >= 0; ++i) {
        Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(root, i, &error));
        if (!succeeded(error) || !child)
            continue;
        if (hasState(child.object, ATSPI_STATE_FOCUSED))
            return child;
        if (depth > 0 && !hasState(child.object, ATSPI_STATE_SHOWING))
            continue;
        if (auto found = findFocused(child.object, depth + 1, budget))
            return found;
    }
    return {};
}

Ref<AtspiAccessible> focusedObjectOf(qint64 processId)
{
    if (processId <= 0)
        return {};
    Ref<AtspiAccessible> application = applicationOf(processId);
    if (!application)
        return {};
    int budget = 5000;
    return findFocused(application.object, 0, budget);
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
    qsizetype index = 0;
    for (qsizetype point = 0; point < offset && index < text.size(); ++point)
        index += (text.at(index).isHighSurrogate() && index + 1 < text.size()) ? 2 : 1;
    return qMin(index, text.size());
}

struct Selection {
    gint start = 0;
    gint end = 0;
};

std::optional<Selection> firstSelection(AtspiText* text)
{
    GError* error = nullptr;
    const gint count = atspi_text_get_n_selections(text, &error);
    if (!succeeded(error) || count <= 0)
        return std::nullopt;
    AtspiRange* range = atspi_text_get_selection(text, 0, &error);
    if (!succeeded(error) || !range)
        return std::nullopt;
    Selection selection{qMin(range->start_offset, range->end_offset),
                        qMax(range->start_offset, range->end_offset)};
    g_free(range);
    return selection;
}

} // namespace

AtspiAccessibilityReader::AtspiAccessibilityReader(PrimarySelectionSource primaryTextOwnedBy)
    : m_primaryTextOwnedBy(std::move(primaryTextOwnedBy))
{
    // 0: connected now, 1: already connected by someone else in this process.
    const int status = atspi_init();
    m_initialised = status == 0 || status == 1;
    if (!m_initialised)
        qCWarning(Logger::textCapture) << "The accessibility bus is unavailable";
}

AtspiAccessibilityReader::~AtspiAccessibilityReader() = default;

bool AtspiAccessibilityReader::isAccessibilityBusEnabled()
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
}

bool AtspiAccessibilityReader::isTrusted()
{
    if (!m_initialised || !isAccessibilityBusEnabled())
        return false;
    // The display's extensions do not change while we run.
    static const bool hasXTest = [] {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        int opcode = 0, event = 0, error = 0;
        const bool present = XQueryExtension(display, "XTEST", &opcode, &event, &error);
        XCloseDisplay(display);
        return present;
    }();
    return hasXTest;
}

std::optional<QString> AtspiAccessibilityReader::atspiSelectedText(
    const RunningApplication& application)
{
    if (!m_initialised)
        return std::nullopt;
    Ref<AtspiAccessible> focused = focusedObjectOf(application.processId);
    if (!focused)
        return std::nullopt;
    Ref<AtspiText> text(atspi_accessible_get_text_iface(focused.object));
    if (!text)
        return QString();
    const auto selection = firstSelection(text.object);
    if (!selection || selection->end <= selection->start)
        return QString();
    GError* error = nullptr;
    gchar* selected = atspi_text_get_text(text.object, selection->start, selection->end, &error);
    if (!succeeded(error))
        return std::nullopt;
    return takeUtf8(selected);
}

std::optional<QString> AtspiAccessibilityReader::selectedText(const RunningApplication& application)
{
    auto text = atspiSelectedText(application);
    if (text && !text->isEmpty())
        return text;
    if (m_primaryTextOwnedBy) {
        if (auto primary = m_primaryTextOwnedBy(application.processId); primary && !primary->isEmpty())
            return primary;
    }
    return text;
}

std::optional<AccessibilityReader::FocusedText> AtspiAccessibilityReader::focusedText(
    const RunningApplication& application)
{
    if (!m_initialised)
        return std::nullopt;
    Ref<AtspiAccessible> focused = focusedObjectOf(application.processId);
    if (!focused)
        return std::nullopt;
    FocusedText result;
    Ref<AtspiText> text(atspi_accessible_get_text_iface(focused.object));
    if (!text)
        return result;
    GError* error = nullptr;
    const QString value = takeUtf8(atspi_text_get_text(text.object, 0, -1, &error));
    if (!succeeded(error))
        return result;
    result.value = value;
    const auto selection = firstSelection(text.object);
    if (!selection || selection->end <= selection->start)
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
    const qsizetype byUnits = selection->start;
    if (value.mid(byCharacters, selected.size()) == selected)
        result.selectedRange = TextRange{byCharacters, selected.size()};
    else if (byUnits <= value.size() && value.mid(byUnits, selected.size()) == selected)
        result.selectedRange = TextRange{byUnits, selected.size()};
    return result;
}

} // namespace kestrelink::platform
