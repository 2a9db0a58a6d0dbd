/*
 * Provides the doubles and the fixture that let a RecorderManager run against scripted capture, an
 * in-memory calendar and local servers. startServers comes first, because setUpFolder resets the
 * S3 server it created; setUpFolder then builds fresh stores and doubles. The storage and key
 * helpers fill those stores, and makeRecorder or launch wires everything into Services and a
 * recorder. Tests then drive the recorder through the captures its factory made, and tearDown
 * releases everything except the S3 server.
 */
#include "RecorderFixture.h"

#include "TestHttpServer.h"
#include "core/SecretStore.h"
#include "services/TranscriptionManager.h"

#include <QCoroFuture>
#include <QJsonArray>
#include <QTest>

namespace murlane {

// ScriptedCapture

ScriptedCapture::~ScriptedCapture() = default;

// Callbacks arrive on a thread other than the caller's, yet have finished by the time this
// returns. A job that blocks until the calling thread does something would therefore deadlock, and
// an exception escaping the job would terminate the process.
void ScriptedCapture::onEngineThread(std::function<void()> job) {
    std::thread thread(std::move(job));
    thread.join();
}

QCoro::Task<void> ScriptedCapture::prepare() {
    // The hook runs before the failure is read, so it can still set or clear prepareFailure.
    if (onPrepare)
        onPrepare();
    if (prepareFailure)
        throw *prepareFailure;
    // This is the only coroutine keyword in the body, and it is what makes the function a
    // coroutine; the throw above then reaches whoever awaits the task.
    co_return;
}

QCoro::Task<void> ScriptedCapture::start() {
    // Attempts are counted, including those that fail. running is set only after the failure
    // check, so stop() after a failed start does nothing.
    ++startCalls;
    if (onStart)
        onStart();
    if (startFailure)
        throw *startFailure;
    running = true;
    co_return;
}

void ScriptedCapture::stop() {
    if (!running)
        return;
    // Cleared before the callback, so a second stop() made from inside onComplete returns at once
    // and is neither counted nor completed twice.
    running = false;
    ++stopCalls;
    // Without a scripted stopResult, stopping reports a default-constructed Completion.
    const Result result = stopResult.value_or(Result(ScreenRecorder::Completion{}));
    onEngineThread([this, result] {
        if (onComplete)
            onComplete(result);
    });
}

// Ends the capture without a stop request: stopCalls stays as it was, the callback runs even if
// the capture was not running, and a later stop() has no effect.
void ScriptedCapture::complete(const Result& result) {
    running = false;
    onEngineThread([this, result] {
        if (onComplete)
            onComplete(result);
    });
}

// running is not consulted, so a test can deliver segments before the start or after the stop.
void ScriptedCapture::deliver(const CMAFSegment& segment) {
    onEngineThread([this, segment] {
        if (onSegment)
            onSegment(segment);
    });
}

void ScriptedCapture::deliverLevels(float mic, float system) {
    onEngineThread([this, mic, system] {
        if (onAudioLevels)
            onAudioLevels(mic, system);
    });
}

// MemoryCalendarStore

QList<LocalCalendarEvent> MemoryCalendarStore::events(const QDateTime& start, const QDateTime& end) {
    // The same mutex guards setEvents, so a test can replace the events while another thread is
    // reading them.
    QMutexLocker lock(&m_mutex);
    QList<LocalCalendarEvent> overlapping;
    for (const LocalCalendarEvent& event : std::as_const(m_events)) {
        // An event without an end counts as ending at its start. One without a start gets an
        // invalid date here and is skipped by the next check.
        const QDateTime eventEnd = event.end.value_or(event.start.value_or(QDateTime()));
        // The window includes its start but not its end: for 10:00 to 11:00, an event from 9:00 to
        // 10:00 is returned, and one starting at 11:00 is not.
        if (event.start && *event.start < end && eventEnd >= start)
            overlapping.append(event);
    }
    return overlapping;
}

void MemoryCalendarStore::setEvents(QList<LocalCalendarEvent> events) {
    QMutexLocker lock(&m_mutex);
    m_events = std::move(events);
}

// RecorderFixture

bool RecorderFixture::startServers() {
    // tearDown leaves this server running, so one start can serve several tests; setUpFolder
    // clears what the previous test left on it.
    m_s3 = std::make_unique<S3TestServer>();
    if (!m_s3->start()) {
        qWarning("%s", qPrintable(m_s3->errorText()));
        return false;
    }
    return true;
}

// A failed QVERIFY returns from this function only, leaving the members assigned further down as
// they were.
void RecorderFixture::setUpFolder() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<UserDefaults>(path(QStringLiteral("settings.json")));
    m_secrets = std::make_unique<MemorySecretStore>();
    m_http = std::make_unique<HttpClient>();
    m_http->setSslConfiguration(TestHttpServer::clientSslConfiguration());
    m_s3->reset();
    m_managed = std::make_unique<ManagedCloudDouble>();
    QVERIFY(m_managed->listen());
    m_transcriber = std::make_unique<AssemblyAITestServer>(QStringLiteral("assembly-key"));
    QVERIFY(m_transcriber->listen());
    // The only scripted status reply is already a completed transcript with two speakers, A from 0
    // to 900 and B from 1000 to 1500. A test that needs another outcome has to set its own
    // replies.
    m_transcriber->setStatusReplies({m_transcriber->statusReply(m_transcriber->completedTranscript(QJsonArray{
        AssemblyAITestServer::utterance(QStringLiteral("A"), QStringLiteral("Hello there."), 0, 900),
        AssemblyAITestServer::utterance(QStringLiteral("B"), QStringLiteral("Ship it on Friday."), 1000,
                                        1500)}))});
    m_notes = std::make_unique<OpenAITestServer>(QStringLiteral("openai-key"));
    QVERIFY(m_notes->listen());
    m_journal = std::make_unique<MediaStreamingUploadJournal>(
        path(QStringLiteral("active-media-uploads.json")), QUuid::createUuid());
    m_clock = std::make_unique<ManualClock>();
    m_calendar = std::make_shared<MemoryCalendarStore>();
    m_border = std::make_shared<NullRecordingBorder>();
    m_microphones = {{QStringLiteral("alsa_input.usb-headset"), QStringLiteral("USB Headset")},
                     {QStringLiteral("alsa_input.pci-builtin"), QStringLiteral("Built-in Microphone")}};
    m_captures.clear();
    // Drops the hook of the previous test, which would otherwise go on scripting new captures.
    m_prepareCapture = nullptr;
    m_defaults->setString(QStringLiteral("RecordingsDirectory"), path(QStringLiteral("recordings")));
}

void RecorderFixture::tearDown() {
    // The recorder and services go first because their configuration holds raw pointers to the
    // stores, HTTP client and journal released below.
    closeRecorder();
    // Events already queued are handled while the doubles they may touch still exist.
    QCoreApplication::processEvents();
    m_captures.clear();
    m_managed.reset();
    m_transcriber.reset();
    m_notes.reset();
    m_journal.reset();
    m_clock.reset();
    m_http.reset();
    m_secrets.reset();
    m_defaults.reset();
    m_dir.reset();
}

void RecorderFixture::storeVerifiedKeys() {
    // These two keys repeat the strings given to the transcription and notes servers in
    // setUpFolder, so they have to change together.
    m_secrets->write(QStringLiteral("assembly-key"), SecretAccount::assemblyAIKey);
    m_secrets->write(QStringLiteral("openai-key"), SecretAccount::openAIKey);
    m_defaults->setBool(QString::fromLatin1(TranscriptionManager::assemblyAIVerifiedKey), true);
    m_defaults->setBool(QString::fromLatin1(TranscriptionManager::openAIVerifiedKey), true);
}

void RecorderFixture::configureOwnR2() {
    m_defaults->setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
    m_defaults->setString(QStringLiteral("R2AccountID"), accountID);
    m_defaults->setString(QStringLiteral("R2Bucket"), QString::fromLatin1(S3TestServer::bucket));
    m_secrets->write(QString::fromLatin1(S3TestServer::accessKeyID), SecretAccount::r2AccessKeyID);
    m_secrets->write(QString::fromLatin1(S3TestServer::secretAccessKey), SecretAccount::r2SecretAccessKey);
}

// The base URL is taken from the listening double, so this can run only after setUpFolder.
void RecorderFixture::configureManaged() {
    m_defaults->setString(QStringLiteral("StorageMode"), QStringLiteral("managed"));
    m_defaults->setString(QStringLiteral("ManagedAPIBaseURL"), m_managed->baseUrl().toString());
    m_secrets->write(QString::fromLatin1(ManagedCloudDouble::token), SecretAccount::managedSessionToken);
}

// The result borrows objects owned by the fixture, so services built from it must be closed before
// those are replaced. Being returned by value, it can be adjusted by a test before it goes to
// launch.
Services::Configuration RecorderFixture::servicesConfiguration() {
    Services::Configuration configuration;
    configuration.defaults = m_defaults.get();
    configuration.secrets = m_secrets.get();
    configuration.http = m_http.get();
    // The port belongs to the running S3 server, which must be started before this is called.
    configuration.r2Endpoint = R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), m_s3->port()};
    configuration.cloud.supportFolder = path(QStringLiteral("support"));
    configuration.cloud.cachesFolder = path(QStringLiteral("caches"));
    configuration.cloud.moviesFolder = path(QStringLiteral("movies"));
    configuration.cloud.callbackScheme = QStringLiteral("murlane");
    configuration.webhookBodyFolder = path(QStringLiteral("webhook-bodies"));
    configuration.assemblyAIBaseURL = m_transcriber->baseUrl();
    configuration.openAIBaseURL = m_notes->baseUrl();
    configuration.calendarStore = m_calendar;
    configuration.journal = m_journal.get();
    configuration.clock = m_clock->clock();
    return configuration;
}

RecorderManager::Configuration RecorderFixture::configuration() {
    RecorderManager::Configuration configuration;
    configuration.captureFactory =
        [this](const CaptureRequest& request) -> std::shared_ptr<RecordingCapture> {
        // The hook scripts the capture before the recorder receives it. The list shares ownership,
        // so a test can still inspect or drive a capture after the recorder has let go of it.
        auto capture = std::make_shared<ScriptedCapture>(request);
        if (m_prepareCapture)
            m_prepareCapture(*capture);
        m_captures.append(capture);
        return capture;
    };
    // The lambda carries its own copy of the list, so later changes to m_microphones affect only
    // configurations made afterwards.
    configuration.listMicrophones = [microphones = m_microphones] {
        return microphones;
    };
    configuration.border = m_border;
    // The sleeper comes from the same manual clock as the services' time, so both follow one
    // source.
    configuration.sleeper = m_clock->sleeper();
    return configuration;
}

RecorderManager& RecorderFixture::launch(Services::Configuration services,
                                         RecorderManager::Configuration recorder) {
    // Any earlier pair is closed before the new one is built. The stores survive, so a second
    // launch acts like a restart with the same settings and secrets.
    closeRecorder();
    m_services = std::make_unique<Services>(std::move(services));
    m_recorder = std::make_unique<RecorderManager>(*m_services, std::move(recorder));
    return *m_recorder;
}

void RecorderFixture::closeRecorder() {
    // The recorder was built on a reference to the services, so it has to go first. Calling this
    // with nothing open does no harm.
    m_recorder.reset();
    m_services.reset();
}

RecorderManager& RecorderFixture::makeRecorder() {
    launch(servicesConfiguration(), configuration());
    // The first microphone list arrives from a worker thread.
    QDeadlineTimer deadline(10000);
    // qWait runs the event loop so the list can arrive. With no microphones configured it would
    // stay empty, so the wait is skipped; after ten seconds the recorder is returned regardless.
    while (m_recorder->choices().microphoneDevices().isEmpty() && !m_microphones.empty() &&
           !deadline.hasExpired())
        QTest::qWait(5);
    return *m_recorder;
}

bool RecorderFixture::startRecording() {
    // The recorder is passed as a parameter because parameters are copied into the coroutine's
    // frame, while a capture would live in the lambda object.
    auto guarded = [](RecorderManager* recorder) -> QCoro::Task<> {
        co_await recorder->startRecording();
    };
    QCoro::waitFor(guarded(m_recorder.get()));
    // Success is judged by the recorder's state, so a start that finishes without recording
    // returns false.
    return m_recorder->isRecording();
}

bool RecorderFixture::waitUntilIdle(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!m_recorder->isIdle() && !deadline.hasExpired())
        QTest::qWait(10);
    // The state is read again after the loop, so becoming idle during the last wait still counts.
    return m_recorder->isIdle();
}

CMAFSegment RecorderFixture::segment(MediaStream stream, SegmentKind kind, int sequence, QByteArray data) {
    CMAFSegment segment;
    segment.stream = stream;
    segment.kind = kind;
    // The number is stored as given, so tests can build gaps or repeats in a stream.
    segment.sequence = sequence;
    segment.data = std::move(data);
    return segment;
}

} // namespace murlane
