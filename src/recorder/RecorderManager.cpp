/*
 * Connects one recording after another with the services that capture, name, save and clean up.
 * The constructor builds the shared parts and passes their signals on; after that, calls go to the
 * current run, to the call naming or to a save helper. A start or an accepted retry puts a fresh
 * run in place through beginRun(), and adopt() ties that run's captureEnded to saveRecording(),
 * which hands the ending back to the run. The status, choices, border and save services are shared
 * by successive runs and must exist before the first one.
 */
#include "recorder/RecorderManager.h"

#include "capture/ScreenCastTokens.h"
#include "cloud/CloudStorageManager.h"
#include "core/UserReadableError.h"
#include "recorder/CallNaming.h"
#include "recorder/RecorderLogging.h"
#include "recorder/RecordingOverlayWindow.h"
#include "recorder/RecordingStarter.h"
#include "recorder/SalvagedMeetings.h"
#include "recorder/SavePipeline.h"
#include "recorder/SaveRetries.h"
#include "recorder/WebhookRedelivery.h"
#include "services/Services.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QSet>

namespace murlane {

// The order of the blocks matters: the save services take the meeting gate, and the first run
// takes the status, the save services and the border, so each must be built before it is handed
// on.
RecorderManager::RecorderManager(Services& services, Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_configuration(std::move(configuration)) {
    m_choices = std::make_unique<RecordingChoices>(m_services.defaults(), m_configuration.listMicrophones);
    m_savePipeline =
        m_configuration.savePipeline ? m_configuration.savePipeline : std::make_shared<SavePipeline>();
    // Owned as a QObject child, so it is deleted by the base class destructor, after the members.
    // The runs and the save services that hold this pointer are gone by then.
    m_meetingChanges = new MeetingChangeGate(this);
    // The border window and the screen recorder must share one registry, so it is settled before
    // either of them is built.
    if (!m_configuration.ownWindows)
        m_configuration.ownWindows = std::make_shared<OwnWindowRegistry>();
    // The real border needs a windowing system; a run without one (a
    // command-line tool, a headless test) gets a border that draws nothing.
    if (m_configuration.border)
        m_border = m_configuration.border;
    else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        m_border = std::make_shared<RecordingOverlayWindow>(m_configuration.ownWindows);
    else
        m_border = std::make_shared<NullRecordingBorder>();
    // A capture factory from the configuration is used as it is; the platform below is then never
    // filled in, and ffmpegLibraries has no effect.
    if (!m_configuration.captureFactory) {
        ScreenRecorder::Platform platform;
        platform.ownWindows = m_configuration.ownWindows;
        platform.screenCastTokens = ScreenCastTokens::inSettings(m_services.defaults());
        platform.ffmpegLibraries = m_configuration.ffmpegLibraries;
        m_configuration.captureFactory = ScreenRecorderCapture::factory(platform);
    }

    // What the saves work with.
    m_saveServices.emplace(SaveServices{
        .cloud = m_services.cloudStorage(),
        .transcription = m_services.transcription(),
        .webhookSettings = m_services.webhookSettings(),
        .webhookDelivery = [&services = m_services] { return services.webhookDelivery(); },
        .fileUploader = [&services = m_services] { return services.fileUploader(); },
        .journal = m_services.journal(),
        .sendLocalCopy = [&services =
                              m_services](QUuid meetingID) { return services.sendLocalCopy(meetingID); },
        .clock = m_services.clock(),
        .sleeper = m_configuration.sleeper ? m_configuration.sleeper : realSleeper(),
        .meetingChanges = m_meetingChanges,
        .scheduleCleanup = [this](const MeetingRecord& record) { scheduleDeferredMediaCleanup(record); },
    });

    // What the recovery of interrupted uploads kept of a meeting is written
    // into its record here, where the meeting records are kept.
    const QPointer<RecorderManager> self(this);
    // The services outlive the recorder and keep these handlers, so the handlers hold a QPointer:
    // a call that comes after the recorder is destroyed finds null and does nothing.
    m_services.setSalvageHandlers(
        [self](const QUuid& meetingID, const QList<MediaStreamingMediaResult>& media,
               std::optional<double> keptSeconds, const QString& dropped) {
            if (self)
                SalvagedMeetings::markInterrupted(self->m_services.cloudStorage(), meetingID, media,
                                                  keptSeconds, dropped);
        },
        [self](const QUuid& meetingID) {
            if (self)
                SalvagedMeetings::markKeptLocally(self->m_services.cloudStorage(), meetingID);
        });

    // The status and the call naming announce their changes as the recorder's.
    for (auto [from, to] :
         {std::pair(&RecordingStatus::isRecordingChanged, &RecorderManager::isRecordingChanged),
          std::pair(&RecordingStatus::isProcessingChanged, &RecorderManager::isProcessingChanged),
          std::pair(&RecordingStatus::isStartingChanged, &RecorderManager::isStartingChanged)}) {
        // Qt calls connections in the order they were made, so listeners hear of the phase itself
        // before canRecoverLegacyRecordingChanged.
        connect(&m_status, from, this, to);
        // The three phases also decide whether a left recording can be retried.
        connect(&m_status, from, this, &RecorderManager::canRecoverLegacyRecordingChanged);
    }
    connect(&m_status, &RecordingStatus::durationChanged, this, &RecorderManager::durationChanged);
    connect(&m_status, &RecordingStatus::micLevelChanged, this, &RecorderManager::micLevelChanged);
    connect(&m_status, &RecordingStatus::systemLevelChanged, this, &RecorderManager::systemLevelChanged);
    connect(&m_status, &RecordingStatus::lastErrorMessageChanged, this,
            &RecorderManager::lastErrorMessageChanged);
    connect(&m_status, &RecordingStatus::savePhaseChanged, this, &RecorderManager::savePhaseChanged);
    connect(&m_status, &RecordingStatus::activeCallPreferencesChanged, this,
            &RecorderManager::activeCallPreferencesChanged);
    connect(&m_status, &RecordingStatus::lastSavedMeetingIDChanged, this,
            &RecorderManager::lastSavedMeetingIDChanged);
    connect(&m_status, &RecordingStatus::cloudUploadProgressChanged, this,
            &RecorderManager::cloudUploadProgressChanged);
    connect(m_choices.get(), &RecordingChoices::showRecordingBorderChanged, this,
            &RecorderManager::applyBorderChoice);

    m_naming = std::make_unique<CallNaming>(m_services.cloudStorage(), m_services.calendarSuggester(),
                                            *m_choices, m_status);
    connect(m_naming.get(), &CallNaming::upcomingEventsChanged, this,
            &RecorderManager::upcomingEventsChanged);
    connect(m_naming.get(), &CallNaming::isLoadingUpcomingEventsChanged, this,
            &RecorderManager::isLoadingUpcomingEventsChanged);
    connect(m_naming.get(), &CallNaming::googleCalendarActiveChanged, this,
            &RecorderManager::googleCalendarActiveChanged);

    // A run exists even before the first start, because the accessors and actions use m_run
    // without a null check. It needs adopt() like any later run, or its signals would stop at the
    // run.
    m_run = std::make_unique<RecordingRun>(m_status, *m_saveServices, *m_border);
    adopt(*m_run);

    m_choices->refreshMicrophones();

    // Every new list of the library brings the waiting clean-ups in line with it.
    connect(&m_services.cloudStorage(), &CloudStorageManager::libraryMeetingsChanged, this,
            &RecorderManager::reconcileDeferredMediaCleanups, Qt::QueuedConnection);
    // The connection above only answers later changes. Meetings already in the library get their
    // clean-ups from this first pass.
    reconcileDeferredMediaCleanups();
    refreshSuggestedMeetingName();
}

// The pipeline is a shared pointer and may live on with whoever configured it, while the waiting
// clean-ups were scheduled with this object's save services. They are cancelled here, while both
// still exist.
RecorderManager::~RecorderManager() {
    for (const QUuid& id : m_savePipeline->scheduledDeferredMediaCleanups())
        m_savePipeline->cancelDeferredMediaCleanup(id);
}

// A null pointer holds no exception to read a text from, so it gets a fixed sentence instead of
// being passed on.
QString RecorderManager::describe(std::exception_ptr error) {
    if (!error)
        return QStringLiteral("An unknown error occurred.");
    return userReadableText(error);
}

// Call it once for each run, before the run is used: a second call would pass every signal on
// twice. The lambda can hold a plain pointer because the run is the sender, and Qt drops the
// connection when the sender is destroyed. The task from saveRecording() is not kept; a QCoro task
// starts at once and goes on without its handle.
void RecorderManager::adopt(RecordingRun& run) {
    connect(&run, &RecordingRun::detectedCallChanged, this, &RecorderManager::detectedCallChanged);
    connect(&run, &RecordingRun::lastArtifactsChanged, this,
            &RecorderManager::canRecoverLegacyRecordingChanged);
    connect(&run, &RecordingRun::recordingStateChange, this, &RecorderManager::recordingStateChange);
    connect(&run, &RecordingRun::recordingStopped, this, &RecorderManager::recordingStopped);
    connect(&run, &RecordingRun::processingComplete, this, &RecorderManager::processingComplete);
    connect(&run, &RecordingRun::captureEnded, this,
            [this, run = &run](const RecordingCapture::Result& result) { saveRecording(*run, result); });
}

// Published state

void RecorderManager::setActiveCallPreference(CallPreferenceFlag flag, bool value) {
    // Works on a copy and gives the whole set back, so the other three choices keep their values
    // and the status makes the announcement.
    std::optional<CallPreferences> active = m_status.activeCallPreferences();
    if (!active)
        return;
    CallPreferences& preferences = *active;
    switch (flag) {
    case CallPreferenceFlag::keepScreenRecording:
        preferences.keepScreenRecording = value;
        break;
    case CallPreferenceFlag::keepAudioRecording:
        preferences.keepAudioRecording = value;
        break;
    case CallPreferenceFlag::storeTranscriptInCloud:
        preferences.storeTranscriptInCloud = value;
        break;
    case CallPreferenceFlag::sendToWebhook:
        preferences.sendToWebhook = value;
        break;
    }
    m_status.replaceActiveCallPreferences(preferences);
}

bool RecorderManager::canRecoverLegacyRecording() const {
    const std::optional<LegacyRecordingArtifacts>& artifacts = lastArtifacts();
    // The disk is asked on every call. A folder fails isFile(), and so does a URL that is not a
    // local file, since toLocalFile() then gives an empty path.
    return artifacts && QFileInfo(artifacts->screenURL.toLocalFile()).isFile() && isIdle();
}

void RecorderManager::applyBorderChoice() {
    // Outside a recording the border is hidden even when the choice is on. During one, a missing
    // capture engine still leads to show(), with no display named.
    if (m_choices->showRecordingBorder() && isRecording())
        m_border->show(recorder() ? recorder()->recordingDisplayID() : std::nullopt);
    else
        m_border->hide();
}

// Recording

RecordingRun& RecorderManager::beginRun() {
    auto fresh = std::make_unique<RecordingRun>(m_status, *m_saveServices, *m_border);
    // Adopted before the takeover, so that a change announced during takeOver() is already passed
    // on.
    adopt(*fresh);
    // Needs the old run still in m_run, so it comes before the exchange.
    fresh->takeOver(*m_run);
    // The old run is parked, not destroyed, because the caller may still be inside one of its
    // methods or signals.
    m_endedRuns.push_back(std::exchange(m_run, std::move(fresh)));
    // Clears the whole list: after two new runs in one turn of the event loop, the first queued
    // call removes both old ones and the second finds nothing.
    QMetaObject::invokeMethod(
        this, [this] { m_endedRuns.clear(); }, Qt::QueuedConnection);
    return *m_run;
}

QCoro::Task<> RecorderManager::startRecording(std::optional<DetectedCall> call) {
    if (call)
        m_run->setDetectedCall(call);
    // Lives in the coroutine's frame, so it remains until the awaited start has finished.
    RecordingStarter starter(m_services, *m_choices, m_configuration.captureFactory, m_saveServices->sleeper);
    // The checks work on the present run. Without a context the start ends before beginRun(), and
    // the last run stays current.
    const std::optional<CloudStorageContext> context = starter.check(*m_run);
    if (!context)
        co_return;
    co_await starter.start(beginRun(), *context);
}

QCoro::Task<> RecorderManager::saveRecording(RecordingRun& run, RecordingCapture::Result result) {
    // The run can be destroyed during either of the first two waits, so this is tested after each.
    // The recorder owns its runs and destroys them before its other members, so a living run also
    // means the pipeline and save services are still there.
    const QPointer<RecordingRun> self(&run);
    QString endedEarly;
    // Copied out now, because the result is moved into settleCapture() below.
    if (const auto* completion = std::get_if<ScreenRecorder::Completion>(&result))
        endedEarly = completion->endedEarly;
    const bool saves = co_await run.settleCapture(std::move(result));
    if (!self || !saves)
        co_return;
    SaveEnding ending = co_await m_savePipeline->finalizeStreamedRecording(run, *m_saveServices);
    if (!self)
        co_return;
    // A capture that the desktop broke off is saved as a stop would be, and
    // the user learns why the call's recording ends early.
    if (!endedEarly.isEmpty() && ending.kind == SaveEnding::Kind::saved)
        ending.warnings.prepend(endedEarly);
    // Recordings kept for a webhook's receiver wait for their clean-up.
    if (ending.kind == SaveEnding::Kind::saved)
        scheduleDeferredMediaCleanup(ending.record);
    // Failed endings arrive here too, without the early-end warning and without a clean-up being
    // scheduled.
    co_await run.end(ending);
}

void RecorderManager::stopRecording(const QDateTime& end) {
    m_run->stop(end);
}

void RecorderManager::stop() {
    m_run->stopNow();
}

void RecorderManager::discardRecording() {
    m_run->discard();
}

void RecorderManager::resetRecordingState() {
    m_run->reset();
}

// Deferred clean-ups

void RecorderManager::reconcileDeferredMediaCleanups() {
    // Collects the ids of the whole library and, apart from them, the records with a deletion
    // date. Say the library holds A with a date and B without, and clean-ups wait for B and C: C
    // is cancelled, B is left alone and A is scheduled.
    QSet<QUuid> inLibrary;
    QList<MeetingRecord> withDates;
    for (const MeetingRecord& record : m_services.cloudStorage().libraryMeetings()) {
        inLibrary.insert(record.id);
        if (record.screenDeletionScheduledAt || record.audioDeletionScheduledAt)
            withDates.append(record);
    }
    for (const QUuid& id : m_savePipeline->scheduledDeferredMediaCleanups()) {
        if (!inLibrary.contains(id))
            m_savePipeline->cancelDeferredMediaCleanup(id);
    }
    for (const MeetingRecord& record : std::as_const(withDates)) {
        // A clean-up that already waits is left as it is, so a new library list does not start it
        // over.
        if (!m_savePipeline->isDeferredMediaCleanupScheduled(record.id))
            m_savePipeline->scheduleDeferredMediaCleanup(*m_saveServices, record);
    }
}

void RecorderManager::scheduleDeferredMediaCleanup(const MeetingRecord& record) {
    // Goes to the pipeline even if a clean-up for this meeting already waits; only the reconciling
    // pass checks that first.
    m_savePipeline->scheduleDeferredMediaCleanup(*m_saveServices, record);
}

// Naming and events

void RecorderManager::refreshSuggestedMeetingName() {
    m_naming->refreshSuggestedMeetingName();
}

const QList<UpcomingCalendarEvent>& RecorderManager::upcomingEvents() const {
    return m_naming->upcomingEvents();
}

bool RecorderManager::isLoadingUpcomingEvents() const {
    return m_naming->isLoadingUpcomingEvents();
}

bool RecorderManager::googleCalendarActive() const {
    return m_naming->googleCalendarActive();
}

void RecorderManager::refreshUpcomingEvents(int days) {
    m_naming->refreshUpcomingEvents(days);
}

void RecorderManager::selectUpcomingEvent(const UpcomingCalendarEvent& event) {
    m_naming->selectUpcomingEvent(event);
}

QList<UpcomingCalendarEvent>
RecorderManager::dedupeUpcomingEvents(const QList<UpcomingCalendarEvent>& events) {
    return CallNaming::dedupeUpcomingEvents(events);
}

// Saves and retries

void RecorderManager::retryMeeting(const MeetingRecord& record) {
    // Logged before the retry is prepared, so a retry that is turned down leaves a line as well.
    qCInfo(lcRecorder).noquote() << "Retrying the save of meeting"
                                 << record.id.toString(QUuid::WithoutBraces);
    // prepare() works on the present run and may return nothing, in which case that run stays.
    // Only an accepted retry replaces it, and begin() then works on the fresh run.
    if (const std::optional<SaveRetries::Retry> retry = SaveRetries::prepare(*m_run, record, *m_saveServices))
        SaveRetries::begin(beginRun(), record, *retry, *m_saveServices, *m_savePipeline);
}

void RecorderManager::retryWebhookDelivery(const MeetingRecord& record) {
    qCInfo(lcRecorder).noquote() << "Retrying the webhook delivery of meeting"
                                 << record.id.toString(QUuid::WithoutBraces);
    // Stays in the present run: no beginRun(), so the last recording's state is not replaced.
    WebhookRedelivery::retry(*m_run, *m_saveServices, record);
}

void RecorderManager::retryLastRecording() {
    qCInfo(lcRecorder) << "Retrying the save of the last recording";
    // Uses the present run as well, since that is where lastArtifacts is kept.
    SaveRetries::retryLastRecording(*m_run, *m_saveServices);
}

} // namespace murlane
