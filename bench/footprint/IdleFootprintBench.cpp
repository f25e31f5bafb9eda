// The tray program against a bare Qt tray program (bare_tray_reference) in the same run: the
// time from exec to the icon embedded in the tray, and the resident and proportional sizes
// side by side: 15 s after the start with the library window the program opens at launch, and
// 15 s after that window was closed; the program with an empty library, with 100 entries and
// with 10,000 of each of the two generated mixes (bench/library/GeneratedLibrary.h), each in
// turn beside the reference, and the varied 10,000 once more after use: one search that finds
// its three largest entries, each of them opened, the window then closed. Needs the display,
// tray host and xdotool of scripts/with-services. KESTRELINK_FOOTPRINT_APP names another build
// of the program to measure in the same way.
#include "bench/library/GeneratedLibrary.h"
#include "core/common/JsonText.h"
#include "core/settings/UserDefaults.h"
#include "tests/library/LibraryFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <ranges>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto kIdleTime = 15s;
constexpr auto kStartTimeout = 60s;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Sees a program's tray icon arrive: the tray host reparents the icon window out of the root
// window into a window of its own, which the root's substructure events report.
class TrayIconWatch {
public:
    TrayIconWatch()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&screens);
        m_root = screens.data->root;
        m_pidAtom = atom("_NET_WM_PID");
        const xcb_atom_t trayAtom = atom(("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber)).c_str());
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&free)> owner(
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, trayAtom), nullptr),
            &free);
        m_trayOwner = owner ? owner->owner : XCB_NONE;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
    ~TrayIconWatch() { xcb_disconnect(m_connection); }

    bool hasTray() const { return !xcb_connection_has_error(m_connection) && m_trayOwner != XCB_NONE; }

    // Waits until a window of `pid` is embedded in the tray host and viewable.
    bool waitForIcon(qint64 pid, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                std::optional<xcb_window_t> icon;
                if ((event->response_type & 0x7f) == XCB_REPARENT_NOTIFY) {
                    const auto* reparent = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
                    if (reparent->event == m_root && ownedByTrayHost(reparent->parent)
                        && windowPid(reparent->window) == pid)
                        icon = reparent->window;
                }
                free(event);
                if (icon)
                    return waitUntilViewable(*icon, deadline);
            }
            pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&descriptor, 1, 5);
        }
        return false;
    }

    // Asks the window manager to close every viewable window of `pid` that is not in the
    // tray, as a user closing the window the program opened at launch; the number asked.
    int closeWindowsOf(qint64 pid)
    {
        const xcb_atom_t clientList = atom("_NET_CLIENT_LIST");
        const xcb_atom_t closeWindow = atom("_NET_CLOSE_WINDOW");
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
            xcb_get_property_reply(m_connection,
                                   xcb_get_property(m_connection, 0, m_root, clientList, XCB_ATOM_WINDOW, 0, 1024),
                                   nullptr),
            &free);
        if (!reply)
            return 0;
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_window_t));
        int closed = 0;
        for (int i = 0; i < count; ++i) {
            if (windowPid(windows[i]) != pid)
                continue;
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = windows[i];
            message.type = closeWindow;
            message.data.data32[0] = XCB_CURRENT_TIME;
            message.data.data32[1] = 2; // from a pager or taskbar, as a user's click
            xcb_send_event(m_connection, 0, m_root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&message));
            ++closed;
        }
        xcb_flush(m_connection);
        return closed;
    }

private:
    xcb_atom_t atom(const char* name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name),
                                  nullptr),
            &free);
        return reply ? reply->atom : XCB_NONE;
    }

    // Every window of one client carries that client's resource id base.
    bool ownedByTrayHost(xcb_window_t window) const
    {
        const uint32_t clientBits = ~xcb_get_setup(m_connection)->resource_id_mask;
        return (window & clientBits) == (m_trayOwner & clientBits);
    }

    qint64 windowPid(xcb_window_t window)
    {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
            xcb_get_property_reply(m_connection,
                                   xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                                   nullptr),
            &free);
        if (!reply || xcb_get_property_value_length(reply.get()) < 4)
            return -1;
        return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    }

    bool waitUntilViewable(xcb_window_t window, std::chrono::steady_clock::time_point deadline)
    {
        while (std::chrono::steady_clock::now() < deadline) {
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attributes(
                xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window),
                                                nullptr),
                &free);
            if (!attributes)
                return false;
            if (attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_window_t m_trayOwner = XCB_NONE;
    xcb_atom_t m_pidAtom = XCB_NONE;
};

// The word only the titles of the three largest entries hold, as a person's search finds them.
const QString kLargestTitleWord = QStringLiteral("offsite");

// Titles the three largest entries of the library in `folder` with kLargestTitleWord.
void titleLargestEntries(const QString& folder)
{
    kestrelink::LibraryStore store(folder);
    QList<std::pair<qsizetype, QUuid>> sizes;
    for (const kestrelink::LibraryEntrySummary& summary : store.entries()) {
        const auto entry = kestrelink::test::entryOf(store, summary.id);
        if (entry)
            sizes.append({kestrelink::compactJsonText(QJsonDocument(entry->toJson().value())).size(), summary.id});
    }
    std::sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (qsizetype i = 0; i < std::min<qsizetype>(3, sizes.size()); ++i) {
        kestrelink::LibraryEntry entry = kestrelink::test::entryOf(store, sizes[i].second).value();
        entry.title = QStringLiteral("Quarterly %1 planning %2").arg(kLargestTitleWord).arg(i + 1);
        if (!store.upsert(entry))
            qFatal("could not title the benchmark library's largest entries");
    }
}

// The folders of a user who finished the guided setup, as a program is started with them: the
// tray program then starts to its idle tray. `entries`: a library of that many entries.
class ProgramHome {
public:
    explicit ProgramHome(int entries = 0, bool titleLargest = false, benchlib::Shape shape = benchlib::Shape::varied)
    {
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            const QString folder = m_folder.filePath(QString::fromLatin1(name));
            QDir().mkpath(folder);
            m_environment.insert(QString::fromLatin1(name), folder);
        }
        if (entries > 0) {
            const QString library =
                QDir(m_environment.value(QStringLiteral("XDG_DATA_HOME"))).filePath(QStringLiteral("Kestrelink/Library"));
            benchlib::writeLibrary(library, entries, shape);
            if (titleLargest)
                titleLargestEntries(library);
        }
        kestrelink::UserDefaults defaults(QStringLiteral("com.kestrelink.app"),
                                          QDir(m_environment.value(QStringLiteral("XDG_CONFIG_HOME")))
                                              .filePath(QStringLiteral("kestrelink")));
        defaults.set(QStringLiteral("hasCompletedOnboarding"), true);
    }
    const QProcessEnvironment& environment() const { return m_environment; }

private:
    QTemporaryDir m_folder;
    QProcessEnvironment m_environment;
};

// One start of a program, with folders of its own or those of a home it shares.
class ProgramRun {
public:
    explicit ProgramRun(const QString& program, const ProgramHome* home = nullptr)
    {
        if (!home)
            home = &m_ownHome.emplace();
        m_process.setProcessEnvironment(home->environment());
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.setProgram(program);
    }
    ~ProgramRun()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(15000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool start()
    {
        m_clock.start();
        m_process.start();
        return m_process.waitForStarted(10000);
    }
    qint64 pid() const { return m_process.processId(); }
    std::chrono::nanoseconds sinceExec() const { return std::chrono::nanoseconds(m_clock.nsecsElapsed()); }

    // Kilobytes of "Rss" and "Pss" from the kernel's summary of the process's mappings.
    std::optional<std::pair<double, double>> residentAndProportional() const
    {
        QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid()));
        if (!rollup.open(QIODevice::ReadOnly))
            return std::nullopt;
        double rss = -1;
        double pss = -1;
        for (const QByteArray& line : rollup.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 2 && fields[0] == "Rss:")
                rss = fields[1].toDouble();
            else if (fields.size() >= 2 && fields[0] == "Pss:")
                pss = fields[1].toDouble();
        }
        if (rss < 0 || pss < 0)
            return std::nullopt;
        return std::pair{rss, pss};
    }

private:
    std::optional<ProgramHome> m_ownHome;
    QProcess m_process;
    QElapsedTimer m_clock;
};

const QString kApp = qEnvironmentVariableIsEmpty("KESTRELINK_FOOTPRINT_APP")
    ? QStringLiteral(KESTRELINK_APP_BINARY)
    : qEnvironmentVariable("KESTRELINK_FOOTPRINT_APP");
const QString kReference = QStringLiteral(BARE_TRAY_REFERENCE_BINARY);

// Keys typed into the program's window, as a person types them; false when xdotool is missing
// or the window cannot be found.
bool typeInto(qint64 pid, const QStringList& steps)
{
    const auto xdotool = [](const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("xdotool"), arguments);
        return process.waitForFinished(15000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0
            ? std::optional<QByteArray>(process.readAllStandardOutput())
            : std::nullopt;
    };
    const auto windows = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                  QString::number(pid), QStringLiteral("--name"), QStringLiteral(".")});
    if (!windows || windows->trimmed().isEmpty())
        return false;
    const QString window = QString::fromLatin1(windows->trimmed().split('\n').first());
    if (!xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}))
        return false;
    // Each step as a person's: the list and the detail settle before the next.
    for (const QString& step : steps) {
        const QStringList arguments = step.startsWith(QLatin1Char('='))
            ? QStringList{QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("120"), step.mid(1)}
            : QStringList{QStringLiteral("key"), step};
        if (!xdotool(arguments))
            return false;
        std::this_thread::sleep_for(1500ms);
    }
    return true;
}

// Milliseconds from exec to the icon in the tray; nothing when it never arrives.
std::optional<double> startToTrayIcon(const QString& program)
{
    TrayIconWatch watch;
    if (!watch.hasTray())
        return std::nullopt;
    ProgramRun run(program);
    if (!run.start() || !watch.waitForIcon(run.pid(), kStartTimeout))
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(run.sinceExec()).count();
}

// Start-up: each iteration starts the reference and then the tray program, so that both meet
// the same load on the machine.
void BM_StartupToTrayIcon(benchmark::State& state)
{
    std::vector<double> app;
    std::vector<double> reference;
    for (auto _ : state) {
        const std::optional<double> referenceTime = startToTrayIcon(kReference);
        const std::optional<double> appTime = startToTrayIcon(kApp);
        if (!referenceTime || !appTime) {
            state.SkipWithError("a program's icon never reached the tray");
            return;
        }
        reference.push_back(*referenceTime);
        app.push_back(*appTime);
        state.SetIterationTime(*appTime / 1000.0);
    }
    state.counters["startup_ms"] = median(app);
    state.counters["reference_startup_ms"] = median(reference);
    state.counters["startup_ratio"] = median(app) / median(reference);
}
BENCHMARK(BM_StartupToTrayIcon)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Idle footprint: the program with each of the libraries in turn beside the reference, so
// that their shared pages divide the same way (one program at a time: a second start of the
// program hands over to the first), each measured 15 s after its start with the library window
// it opens at launch, and 15 s after that window was closed (target for both mixes of 10,000
// entries, window shown: at most 1.5 times the empty library); the varied one once more after a
// person used it: a search that finds its three largest entries and each of them opened in
// turn, then the window closed (target: at most 1.6 times the empty library); and the largest
// at the program's very first start in its home, when every entry is credited to the voice
// progress.
void BM_IdleFootprint(benchmark::State& state)
{
    struct Library {
        const char* name;
        int entries;
        benchlib::Shape shape = benchlib::Shape::varied;
        bool used = false;
        // The program's first start in this home: every entry is credited to the voice
        // progress, which a later start finds done.
        bool firstStart = false;
        std::vector<double> rss, pss, rssWithWindow, pssWithWindow;
    };
    using enum benchlib::Shape;
    std::array<Library, 6> libraries{{{"empty", 0},
                                      {"100", 100},
                                      {"10000", benchlib::kEntries},
                                      {"10000_uniform", benchlib::kEntries, uniform},
                                      {"10000_after_use", benchlib::kEntries, varied, true},
                                      {"10000_first_start", benchlib::kEntries, varied, false, true}}};
    // A library in use has been shown before: each home has had one start of the program.
    std::vector<std::unique_ptr<ProgramHome>> homes;
    {
        TrayIconWatch watch;
        for (const Library& library : libraries) {
            homes.push_back(std::make_unique<ProgramHome>(library.entries, library.used, library.shape));
            if (library.firstStart)
                continue;
            ProgramRun first(kApp, homes.back().get());
            if (!first.start() || !watch.waitForIcon(first.pid(), kStartTimeout)) {
                state.SkipWithError("the program's icon never reached the tray");
                return;
            }
            std::this_thread::sleep_for(5s);
        }
    }
    std::vector<double> referenceRss, referencePss;
    for (auto _ : state) {
        TrayIconWatch watch;
        if (!watch.hasTray()) {
            state.SkipWithError("no tray host on the display");
            return;
        }
        ProgramRun reference(kReference);
        if (!reference.start() || !watch.waitForIcon(reference.pid(), kStartTimeout)) {
            state.SkipWithError("the reference's icon never reached the tray");
            return;
        }
        for (size_t i = 0; i < libraries.size(); ++i) {
            Library& library = libraries[i];
            if (library.firstStart && !library.rss.empty())
                homes[i] = std::make_unique<ProgramHome>(library.entries, library.used, library.shape);
            ProgramRun app(kApp, homes[i].get());
            if (!app.start() || !watch.waitForIcon(app.pid(), kStartTimeout)) {
                state.SkipWithError("the program's icon never reached the tray");
                return;
            }
            std::this_thread::sleep_for(kIdleTime - std::min(app.sinceExec(), std::chrono::nanoseconds(kIdleTime)));
            if (library.used) {
                // The search, then the list (the next in the window's tab order) and its
                // first three rows.
                if (!typeInto(app.pid(), {QLatin1Char('=') + kLargestTitleWord, QStringLiteral("Tab"),
                                          QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down")})) {
                    state.SkipWithError("the program's window took no keys (is xdotool installed?)");
                    return;
                }
            }
            if (const auto sizes = app.residentAndProportional()) {
                library.rssWithWindow.push_back(sizes->first / 1024);
                library.pssWithWindow.push_back(sizes->second / 1024);
            }
            // The program opens the library window at launch; idle, the user has closed it.
            watch.closeWindowsOf(app.pid());
            std::this_thread::sleep_for(kIdleTime);
            const auto sizes = app.residentAndProportional();
            const auto referenceSizes = reference.residentAndProportional();
            if (!sizes || !referenceSizes) {
                state.SkipWithError("a program ended before it was measured");
                return;
            }
            library.rss.push_back(sizes->first / 1024);
            library.pss.push_back(sizes->second / 1024);
            referenceRss.push_back(referenceSizes->first / 1024);
            referencePss.push_back(referenceSizes->second / 1024);
        }
    }
    state.counters["reference_rss_MB"] = median(referenceRss);
    state.counters["reference_pss_MB"] = median(referencePss);
    for (const Library& library : libraries) {
        const std::string name = library.name;
        state.counters["rss_" + name + "_MB"] = median(library.rss);
        state.counters["rss_with_window_" + name + "_MB"] = median(library.rssWithWindow);
        state.counters["pss_" + name + "_MB"] = median(library.pss);
        state.counters["pss_with_window_" + name + "_MB"] = median(library.pssWithWindow);
    }
    const Library& empty = libraries[0];
    state.counters["rss_ratio"] = median(empty.rss) / median(referenceRss);
    state.counters["pss_ratio"] = median(empty.pss) / median(referencePss);
    // Each library against the empty one, window closed and shown, resident and proportional.
    for (const Library& library : libraries | std::views::drop(1)) {
        const std::string name = library.name;
        state.counters["rss_" + name + "_to_empty"] = median(library.rss) / median(empty.rss);
        state.counters["pss_" + name + "_to_empty"] = median(library.pss) / median(empty.pss);
        state.counters["rss_with_window_" + name + "_to_empty"] =
            median(library.rssWithWindow) / median(empty.rssWithWindow);
        state.counters["pss_with_window_" + name + "_to_empty"] =
            median(library.pssWithWindow) / median(empty.pssWithWindow);
    }
}
BENCHMARK(BM_IdleFootprint)->Unit(benchmark::kSecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
