// Screen sharing that breaks down mid-call: PipeWire, which carries the
// shared screen, goes away under a running recording. A suite of its own,
// since its stack (tests/env/with-portal) is not usable afterwards.

#include "capture/ScreenRecorder.h"

#include "PortalTestControl.h"
#include "RecorderTestTools.h"
#include "SuiteMain.h"

#include <QtTest>

#include <csignal>

using namespace murlane;
using namespace murlane::testing;

class tst_PortalSharingLoss : public QObject {
    Q_OBJECT

    PortalTestControl m_control;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_control.isReachable(), "the stand-in ScreenCast backend is not running");
        QVERIFY2(qEnvironmentVariableIntValue("MURLANE_PORTAL_PIPEWIRE_PID") > 0, "no PipeWire of our own");
    }

    // The recording ends as a stop would, keeping what it has, and says
    // why it ended early, naming the desktop's portal.
    void brokenSharingEndsTheRecordingAndSaysWhy() {
        auto token = std::make_shared<QString>();
        auto recorder = ScreenRecorder::create(std::nullopt, true, true, 2, portalPlatform(token));
        Outcome outcome;
        outcome.attach(*recorder);
        QVERIFY(!startFailure(*recorder));
        // Some of the call recorded: a media segment of each stream.
        const auto recorded = [&] {
            std::lock_guard lock(outcome.mutex);
            int streams = 0;
            for (const MediaStream stream : {MediaStream::screen, MediaStream::audio})
                streams +=
                    std::any_of(outcome.segments.begin(), outcome.segments.end(), [&](const CMAFSegment& s) {
                        return s.stream == stream && s.kind == SegmentKind::media;
                    });
            return streams == 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(recorded(), 60000);

        QCOMPARE(::kill(qEnvironmentVariableIntValue("MURLANE_PORTAL_PIPEWIRE_PID"), SIGKILL), 0);
        QVERIFY(outcome.waitForCompletion());
        std::lock_guard lock(outcome.mutex);
        const auto* failure = std::get_if<RecorderError>(&outcome.results[0]);
        QVERIFY2(!failure, failure ? qPrintable(failure->message()) : "");
        const auto completion = std::get<ScreenRecorder::Completion>(outcome.results[0]);
        QVERIFY(completion.screenSegmentCount >= 1);
        QVERIFY(completion.audioSegmentCount >= 1);
        QVERIFY2(completion.endedEarly.startsWith(QStringLiteral("The recording ended early")) &&
                     completion.endedEarly.contains(QStringLiteral("(xdg-desktop-portal-murlanetest)")),
                 qPrintable(completion.endedEarly));
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_PortalSharingLoss)
#include "tst_PortalSharingLoss.moc"
