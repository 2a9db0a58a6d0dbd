#pragma once

#include "AssemblyAITestServer.h"
#include "ManagedCloudDouble.h"
#include "ManualClock.h"
#include "MemorySecretStore.h"
#include "OpenAITestServer.h"
#include "S3TestServer.h"
#include "capture/CMAFSegment.h"
#include "cloud/calendars/LocalCalendarStore.h"
#include "core/HttpClient.h"
#include "core/UserDefaults.h"
#include "recorder/RecorderManager.h"
#include "recorder/RecordingCapture.h"
#include "services/Services.h"
#include "upload/MediaStreamingUploadJournal.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace murlane {

// A capture engine that delivers what the test tells it to, from a thread of
// its own as the real engine does: segments in any order, its completion
// with success or an error. Start may be told to fail or to run a hook.
class ScriptedCapture : public RecordingCapture {
public:
    explicit ScriptedCapture(CaptureRequest request)
        : request(std::move(request)) {}
    ~ScriptedCapture() override;

    QCoro::Task<void> prepare() override;
    QCoro::Task<void> start() override;
    void stop() override;
    std::optional<std::uint32_t> recordingDisplayID() const override { return 7; }

    // Delivered on the engine's thread; returns once handed over.
    void deliver(const CMAFSegment& segment);
    void deliverLevels(float mic, float system);
    // Ends the capture by itself, as the engine does after a failure.
    void complete(const Result& result);

    CaptureRequest request;
    std::optional<RecorderError> prepareFailure;
    std::function<void()> onPrepare;
    std::optional<RecorderError> startFailure;
    std::function<void()> onStart;
    // What stop() reports; success with the segment counts by default.
    std::optional<Result> stopResult;
    int startCalls = 0;
    int stopCalls = 0;
    bool running = false;

private:
    void onEngineThread(std::function<void()> job);
};

// The desktop's calendars as the test sets them.
class MemoryCalendarStore : public LocalCalendarStore {
public:
    CalendarAccess accessState() const override { return CalendarAccess::granted; }
    CalendarAccess requestAccess() override { return CalendarAccess::granted; }
    QList<LocalCalendarEvent> events(const QDateTime& start, const QDateTime& end) override;
    bool hasOwnCalendars() override { return m_ownCalendars; }

    void setEvents(QList<LocalCalendarEvent> events);
    // false: only what a calendar service sets up by itself, no calendar of the user's.
    void setOwnCalendars(bool own) { m_ownCalendars = own; }

private:
    QMutex m_mutex;
    QList<LocalCalendarEvent> m_events;
    std::atomic<bool> m_ownCalendars = true;
};

// One recorder on a private folder, settings and secure store, with the S3
// test server as the user's R2 bucket, the managed double as Murlane Cloud,
// the AssemblyAI and OpenAI doubles (answering at once, for the keys
// storeVerifiedKeys() stores), a settable clock and the scripted capture
// engine.
class RecorderFixture : public QObject {
protected:
    static inline const QString accountID = QStringLiteral("0123456789abcdef0123456789abcdef");

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<MemorySecretStore> m_secrets;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<S3TestServer> m_s3;
    std::unique_ptr<ManagedCloudDouble> m_managed;
    std::unique_ptr<AssemblyAITestServer> m_transcriber;
    std::unique_ptr<OpenAITestServer> m_notes;
    std::unique_ptr<MediaStreamingUploadJournal> m_journal;
    std::unique_ptr<ManualClock> m_clock;
    std::shared_ptr<MemoryCalendarStore> m_calendar;
    std::shared_ptr<NullRecordingBorder> m_border;
    std::vector<MicrophoneDevice> m_microphones;
    // Every engine the recorder made, newest last.
    QList<std::shared_ptr<ScriptedCapture>> m_captures;
    std::function<void(ScriptedCapture&)> m_prepareCapture;
    std::unique_ptr<Services> m_services;
    std::unique_ptr<RecorderManager> m_recorder;

    QString path(const QString& relative) const { return m_dir->filePath(relative); }

    // Once per suite: the S3 server. False when it did not start.
    bool startServers();
    void setUpFolder();
    void tearDown();

    // Keys stored and verified; storage in the user's bucket or Murlane Cloud.
    void storeVerifiedKeys();
    void configureOwnR2();
    void configureManaged();

    Services::Configuration servicesConfiguration();
    RecorderManager::Configuration configuration();
    // The program's services and the recorder on them, in place of any
    // that ran before; the first microphone list may still be on its way.
    RecorderManager& launch(Services::Configuration services, RecorderManager::Configuration recorder);
    // As the program starts: launched as configured, with its microphones.
    RecorderManager& makeRecorder();
    // As the program ends: the recorder, then the services.
    void closeRecorder();
    ScriptedCapture& capture() { return *m_captures.last(); }

    // Starts a recording and waits until capture runs.
    bool startRecording();
    // Waits until the recorder is idle again after a save or a reset.
    bool waitUntilIdle(int timeoutMs = 60000);

    static CMAFSegment segment(MediaStream stream, SegmentKind kind, int sequence, QByteArray data);
};

} // namespace murlane
