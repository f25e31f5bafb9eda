/*
 * Polls for meetings that use the microphone and turns a new one into a recording or an offer,
 * depending on the mode. A chain of scheduled calls runs `poll`, which hands the probe's list to
 * `evaluate`; the session names the meetings that are ready, and one of them is either started at
 * once or stored in `m_detected` and presented by notification, with the banner as the fallback.
 * Answers come back through `handleResponse` or the banner's buttons and lead to
 * `startDetectedMeeting` or `dismissPrompt`. The notifier answers later, so an offer carries a
 * generation number by which a late answer is recognized as stale.
 */
#include "app/meetings/MeetingDetectionService.h"

#include "app/meetings/MeetingDetectedBanner.h"
#include "app/meetings/MeetingNotifier.h"
#include "core/common/PlatformTexts.h"
#include "core/meetings/MeetingLog.h"
#include "core/meetings/MeetingProbes.h"

#include <QGuiApplication>
#include <QScreen>

namespace kestrelink {

namespace {

// The banner's place: 20 pixels in from the right and the top of the work area.
constexpr int bannerMargin = 20;

} // namespace

MeetingDetectionService::MeetingDetectionService(UserDefaults& defaults, MeetingProbes& probes,
                                                 MeetingNotifier& notifier, QObject* parent)
    : MeetingDetectionService(defaults, probes, notifier, Options{}, parent)
{
}

MeetingDetectionService::MeetingDetectionService(UserDefaults& defaults, MeetingProbes& probes,
                                                 MeetingNotifier& notifier, Options options, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_probes(probes)
    , m_notifier(notifier)
    , m_options(std::move(options))
    , m_mode(MeetingRecordingModeStore::load(defaults))
{
    // The scheduler and the clock are filled in here, so the polling code uses both without
    // checking them.
    if (!m_options.scheduler)
        m_options.scheduler = &Scheduler::eventLoop();
    if (!m_options.clock)
        m_options.clock = [] { return MeetingClock::now(); };
    connect(&m_notifier, &MeetingNotifier::responded, this, &MeetingDetectionService::handleResponse);
}

MeetingDetectionService::~MeetingDetectionService()
{
    // The banner has no parent and holds a reference to this service, so it must not outlive it.
    delete m_panel.data();
}

void MeetingDetectionService::setMode(MeetingRecordingMode mode)
{
    // The mode is set before the offer is withdrawn, because `dismissPrompt` may emit `changed`
    // and its listeners read the mode.
    m_mode = mode;
    MeetingRecordingModeStore::save(m_defaults, mode);
    dismissPrompt();
    // Manual mode never updates the session, so old sightings would otherwise wait there until the
    // user switched back.
    if (mode == MeetingRecordingMode::manual)
        m_session = {};
    Q_EMIT changed();
}

void MeetingDetectionService::setIsBusy(std::function<bool()> isBusy)
{
    m_isBusy = std::move(isBusy);
}

void MeetingDetectionService::setOnStart(std::function<void(const QVariant&)> onStart)
{
    m_onStart = std::move(onStart);
}

void MeetingDetectionService::setOnPoll(std::function<void()> onPoll)
{
    m_onPoll = std::move(onPoll);
}

void MeetingDetectionService::start()
{
    if (m_started)
        return;
    m_started = true;
    refreshNotificationStatus();
    scheduleNextPoll();
}

void MeetingDetectionService::scheduleNextPoll()
{
    // The next call is booked before this poll runs, so the interval counts from the start of a
    // poll. The chain goes on in manual mode too, as `m_onPoll` depends on it.
    m_nextPoll = m_options.scheduler->callAfter(m_options.pollInterval, [this] {
        scheduleNextPoll();
        poll();
    });
}

void MeetingDetectionService::poll()
{
    // This stands before the manual check because the callback is due in every mode.
    if (m_onPoll)
        m_onPoll();
    if (m_mode == MeetingRecordingMode::manual)
        return;
    const auto meetings = m_probes.meetingAudioProcesses();
    // No value means the probe could not read the sound server; an empty list means that no
    // meeting was found, and goes on to `evaluate`. The session is left as it was, so its
    // sightings last through an outage.
    if (!meetings) {
        setDiagnostic(unavailableDiagnostic);
        m_active.clear();
        dismissPrompt();
        return;
    }
    evaluate(*meetings, m_options.clock());
}

void MeetingDetectionService::evaluate(const std::vector<DetectedMeeting>& meetings, MeetingClock::time_point now)
{
    if (m_mode == MeetingRecordingMode::manual)
        return;
    setDiagnostic(std::nullopt);
    m_active.clear();
    // When an id occurs twice, the first meeting with it is kept.
    for (const DetectedMeeting& meeting : meetings)
        m_active.try_emplace(meeting.id, meeting);

    std::set<QString> activeIDs;
    for (const auto& [id, meeting] : m_active)
        activeIDs.insert(id);
    // The session is updated on a busy poll as well, so it goes on seeing meetings come and go;
    // the checks below then keep anything from being started or offered.
    const QStringList ready = m_session.update(activeIDs, now, !busy(), m_options.session);

    if (m_detected && (!m_active.contains(m_detected->id) || busy()))
        dismissPrompt();
    if (busy() || ready.isEmpty())
        return;
    // Several meetings ready in one poll: the first is acted on, the others count as offered.
    const auto meeting = m_active.find(ready.front());
    if (meeting == m_active.end())
        return;
    // A copy, so that it stays valid whatever the callback and the signals below set off.
    const DetectedMeeting found = meeting->second;
    if (m_mode == MeetingRecordingMode::automatic) {
        qCInfo(meetingLog()) << "Meeting detected; recording it";
        if (m_onStart)
            m_onStart(QVariant::fromValue(found));
        return;
    }
    // Withdrawing the older offer moves the generation on, so this has to come before the new
    // offer is stored and its number is handed to `presentPrompt`.
    dismissPrompt();
    m_detected = found;
    Q_EMIT changed();
    qCInfo(meetingLog()) << "Meeting detected; offering to record it";
    presentPrompt(m_promptGeneration, found);
}

void MeetingDetectionService::presentPrompt(int generation, const DetectedMeeting& meeting)
{
    QPointer<MeetingDetectionService> self(this);
    // The answer comes later, so the conditions for the offer are checked again. If the offer went
    // out with generation 5 and was dismissed meanwhile, the counter stands at 6 and the answer is
    // dropped.
    m_notifier.checkAuthorization([self, generation, meeting](bool authorized) {
        if (!self || self->m_promptGeneration != generation || self->m_detected != meeting
            || !self->m_active.contains(meeting.id) || self->busy())
            return;
        if (!authorized) {
            self->showBanner();
            return;
        }
        self->m_notifier.post(meeting, [self, generation](bool posted) {
            if (!self)
                return;
            // `withdraw` takes down whichever offer is shown, so it is left out when `m_detected`
            // already holds a newer one.
            if (posted) {
                // Withdrawn while the server was still showing it.
                if (self->m_promptGeneration != generation && !self->m_detected)
                    self->m_notifier.withdraw();
            } else if (self->m_promptGeneration == generation) {
                self->showBanner();
            }
        });
    });
}

void MeetingDetectionService::showBanner()
{
    if (!m_detected)
        return;
    if (m_panel) {
        m_panel->hide();
        m_panel->deleteLater();
    }
    m_panel = new MeetingDetectedBanner(*this);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // With a work area of 1920 pixels starting at 0, 30 and a banner 360 wide, this gives x =
        // 0 + 1920 - 20 - 360 = 1540 and y = 30 + 20 = 50. `area.right()` would be one pixel less
        // than x plus width.
        m_panel->move(area.x() + area.width() - bannerMargin - m_panel->width(), area.y() + bannerMargin);
    }
    m_panel->show();
    m_panel->raise();
}

void MeetingDetectionService::dismissPrompt()
{
    // The counter moves even when nothing is offered.
    ++m_promptGeneration;
    const bool hadOffer = m_detected.has_value();
    m_detected.reset();
    if (m_panel) {
        // The banner's own button may be what called: it goes once that call is over.
        m_panel->hide();
        m_panel->deleteLater();
        m_panel = nullptr;
    }
    m_notifier.withdraw();
    // Failing polls call this again and again, so the signal is sent only when an offer really
    // went away.
    if (hadOffer)
        Q_EMIT changed();
}

void MeetingDetectionService::startDetectedMeeting()
{
    if (m_mode == MeetingRecordingMode::manual || !m_detected || busy()) {
        dismissPrompt();
        return;
    }
    // Copied because `dismissPrompt` below resets `m_detected`.
    const DetectedMeeting meeting = *m_detected;
    // The probe is asked afresh, as `m_active` can be a whole poll interval old. A probe that
    // cannot answer counts as the meeting being gone.
    const auto meetings = m_probes.meetingAudioProcesses();
    const bool stillThere = meetings && std::any_of(meetings->begin(), meetings->end(), [&](const DetectedMeeting& m) {
        return m.id == meeting.id;
    });
    dismissPrompt();
    if (!stillThere) {
        qCInfo(meetingLog()) << "Offered meeting no longer uses the microphone; not recording";
        return;
    }
    if (m_onStart)
        m_onStart(QVariant::fromValue(meeting));
}

void MeetingDetectionService::handleResponse(const QString& meetingID, const QString& action)
{
    // An answer to a notification whose offer has since been withdrawn or replaced by another
    // meeting's is ignored.
    if (!m_detected || m_detected->id != meetingID)
        return;
    // An action that is neither of the two named here, `dismissAction` included, withdraws the
    // offer.
    if (action == MeetingNotifier::recordAction)
        startDetectedMeeting();
    else if (action == MeetingNotifier::defaultAction)
        showBanner();
    else
        dismissPrompt();
}

void MeetingDetectionService::requestNotificationAuthorization()
{
    // Nothing grants notifications here: the answer the user sees is a notification itself,
    // and a status that says why when none could be shown.
    QPointer<MeetingDetectionService> self(this);
    m_notifier.confirm([self](bool shown) {
        if (!self)
            return;
        if (shown) {
            self->refreshNotificationStatus();
            return;
        }
        // The status already says so; a repeated click sends no further signal.
        if (self->m_notificationStatus == PlatformTexts::meetingNotificationsNoService())
            return;
        self->m_notificationStatus = PlatformTexts::meetingNotificationsNoService();
        Q_EMIT self->changed();
    });
}

void MeetingDetectionService::refreshNotificationStatus()
{
    QPointer<MeetingDetectionService> self(this);
    m_notifier.checkAuthorization([self](bool authorized) {
        if (!self)
            return;
        const QString status = authorized ? allowedStatus : PlatformTexts::meetingNotificationsNotEnabled();
        if (status == self->m_notificationStatus)
            return;
        self->m_notificationStatus = status;
        Q_EMIT self->changed();
    });
}

void MeetingDetectionService::setDiagnostic(const std::optional<QString>& diagnostic)
{
    // Each poll in ask or automatic mode comes through here, so ten failing polls in a row log one
    // warning and emit one signal.
    if (diagnostic == m_diagnostic)
        return;
    if (diagnostic)
        qCWarning(meetingLog()) << "Meeting detection cannot read the sound server";
    m_diagnostic = diagnostic;
    Q_EMIT changed();
}

} // namespace kestrelink
