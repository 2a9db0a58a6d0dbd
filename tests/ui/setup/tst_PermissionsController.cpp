// The permission rows of both setup windows, against the test session's
// real X display (Xvfb) and sound server (PulseAudio with its test
// microphone), and sessions that lack one of them.
#include "SuiteMain.h"
#include "ui/setup/PermissionsController.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace murlane;

// Checks how a refresh turns a DesktopAccess answer into row state, button titles and guidance
// text. The answer comes from a probe: the controller's default one, probeDesktopAccess on a
// hand-built DesktopSession, or a fixed value. Every test waits for refreshNow before it judges
// the rows, since nothing counts as granted until a probe has answered. Tests about opening
// settings also hand the controller a temporary directory to search, where small scripts stand in
// for the settings programs and leave a marker file that ranWith reads back.
class TestPermissionsController : public QObject {
    Q_OBJECT

    static bool refreshNow(PermissionsController& permissions) {
        // The spy has to exist before refresh() is called. wait() only notices signals emitted
        // after it starts, so an answer given inside refresh() is caught by the isEmpty() test;
        // without that test the call would sit out the full 30 seconds and report failure.
        QSignalSpy finished(&permissions, &PermissionsController::refreshFinished);
        permissions.refresh();
        // A quick check may answer before refresh() returns.
        return !finished.isEmpty() || finished.wait(30000);
    }

    // A program in `dir` that writes its arguments to `<name>.ran`.
    static bool installProgram(const QTemporaryDir& dir, const QString& name) {
        // Returns false when the script cannot be written or made executable, so callers wrap it
        // in QVERIFY and stop before they blame the controller for a program that was never there.
        QFile script(dir.filePath(name));
        if (!script.open(QIODevice::WriteOnly))
            return false;
        // The marker's absolute path is written into the script, so it does not matter in which
        // working directory the controller starts it. Started as `pavucontrol --tab=4`, it leaves
        // `--tab=4` and a newline in `pavucontrol.ran`.
        script.write(
            QStringLiteral("#!/bin/sh\necho \"$@\" > \"%1.ran\"\n").arg(dir.filePath(name)).toUtf8());
        // Closing flushes the text and releases the write handle before anything can start the
        // script; Linux may refuse to execute a file that is still open for writing.
        script.close();
        // setPermissions replaces the whole set, so read and write are listed beside execute: the
        // shell has to read the script it runs.
        return script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ExeOwner);
    }
    static QString ranWith(const QTemporaryDir& dir, const QString& name) {
        // An empty result means either that the program has not run or that its output is not
        // written yet, so callers that expect a start have to poll. Trimming removes the newline
        // that echo adds.
        QFile marker(dir.filePath(name + QStringLiteral(".ran")));
        if (!marker.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(marker.readAll()).trimmed();
    }

    // The probe keeps its own copy of the answer, so it stays valid after the caller's value is
    // gone and gives the same result on every refresh.
    static PermissionsController::Probe fixed(DesktopAccess access) {
        return [access] {
            return access;
        };
    }
    // The screen is granted here so that the microphone is the only missing piece, which is what
    // makes the sound settings the thing to offer.
    static DesktopAccess noInput() {
        DesktopAccess access;
        access.screenGranted = true;
        access.microphone = DesktopAccess::Microphone::noInput;
        access.microphoneReason = QStringLiteral("No microphone.");
        return access;
    }

private Q_SLOTS:
    // This session has both: the rows read "Allowed" and offer nothing else.
    void realSessionGrantsBoth() {
        PermissionsController permissions;
        // Before the first refresh the controller must not claim anything, even in a session where
        // both pieces will turn out to be granted.
        QVERIFY(!permissions.allGranted());
        QVERIFY(refreshNow(permissions));
        QVERIFY2(permissions.screenGranted(), qPrintable(permissions.screenReason()));
        QVERIFY2(permissions.microphoneGranted(), qPrintable(permissions.microphoneReason()));
        QCOMPARE(permissions.microphoneActionTitle(), QStringLiteral("Allowed"));
        QCOMPARE(permissions.screenActionTitle(), QStringLiteral("Allowed"));
        // An empty title means there is no settings button to show.
        QCOMPARE(permissions.settingsActionTitle(), QString());
        QCOMPARE(permissions.screenReason(), QString());
    }

    // Sessions that cannot deliver a piece: the row is not granted and says why.
    void missingPieces_data() {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<QByteArray>("soundServer");
        QTest::addColumn<bool>("screen");
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<QString>("reasonPart");
        // The rows with an empty sound server still expect a granted microphone: an empty address
        // leaves the probe on the session's usual server, so only the screen can fail.
        QTest::newRow("wayland-only")
            << QByteArray() << true << QByteArray() << false << true << QStringLiteral("Wayland");
        QTest::newRow("no-display") << QByteArray() << false << QByteArray() << false << true
                                    << QStringLiteral("No X11 display");
        // A display that is named but does not answer. The reason must quote the name, and the row
        // relies on no X server running at :97.
        QTest::newRow("display-gone")
            << QByteArrayLiteral(":97") << false << QByteArray() << false << true << QStringLiteral(":97");
        // The real display is taken from the environment, so the unreachable socket path is the
        // only thing wrong in this row.
        QTest::newRow("no-sound-server")
            << qgetenv("DISPLAY") << false << QByteArrayLiteral("unix:/nonexistent/murlane-pulse") << true
            << false << QStringLiteral("sound server");
    }
    void missingPieces() {
        QFETCH(QByteArray, display);
        QFETCH(bool, wayland);
        QFETCH(QByteArray, soundServer);
        QFETCH(bool, screen);
        QFETCH(bool, microphone);
        QFETCH(QString, reasonPart);
        // Fields are filled by position, so a change to their order in DesktopSession has to be
        // followed here.
        const DesktopSession session{display, wayland, soundServer, false, {}};
        PermissionsController permissions(nullptr, [session] { return probeDesktopAccess(session); });
        QVERIFY(refreshNow(permissions));
        QCOMPARE(permissions.screenGranted(), screen);
        QCOMPARE(permissions.microphoneGranted(), microphone);
        // Each data row breaks exactly one piece, so the reason to look at belongs to whichever
        // one is expected to be missing.
        const QString reason = screen ? permissions.microphoneReason() : permissions.screenReason();
        QVERIFY2(reason.contains(reasonPart), qPrintable(reason));
        QCOMPARE(permissions.screenActionTitle(),
                 screen ? QStringLiteral("Allowed") : QStringLiteral("Allow"));
        QVERIFY(!permissions.allGranted());
    }

    // The sound settings: GNOME's panel when installed, else pavucontrol on
    // its input tab; the rows' buttons name what they will do.
    void opensSoundSettings_data() {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("arguments");
        // Both programs are installed in this row, so it proves the preference and not just that
        // the panel can be found. The next row removes the panel to reach the fallback.
        QTest::newRow("gnome") << QStringList{QStringLiteral("gnome-control-center"),
                                              QStringLiteral("pavucontrol")}
                               << QStringLiteral("gnome-control-center") << QStringLiteral("sound");
        QTest::newRow("pavucontrol") << QStringList{QStringLiteral("pavucontrol")}
                                     << QStringLiteral("pavucontrol") << QStringLiteral("--tab=4");
    }
    void opensSoundSettings() {
        QFETCH(QStringList, installed);
        QFETCH(QString, expected);
        QFETCH(QString, arguments);
        QTemporaryDir dir;
        for (const QString& name : installed)
            QVERIFY(installProgram(dir, name));
        // The third argument limits the search to the temporary directory, so programs installed
        // on the machine running the test do not decide the outcome.
        PermissionsController permissions(nullptr, fixed(noInput()), {dir.path()});
        QVERIFY(refreshNow(permissions));
        QCOMPARE(permissions.microphoneActionTitle(), QStringLiteral("Open Settings"));
        QCOMPARE(permissions.settingsActionTitle(), QStringLiteral("Open Sound Settings"));

        permissions.requestMicrophone();
        // The program runs as a process of its own and writes its marker some time after
        // requestMicrophone() returns, so the comparison is retried until the text appears.
        QTRY_COMPARE(ranWith(dir, expected), arguments);
        // Guidance is for the case where nothing could be opened; a started program leaves it
        // empty.
        QCOMPARE(permissions.guidance(), QString());
    }

    // Nothing to open: the buttons check again and the window says what to do.
    void guidanceWithoutSettings() {
        QTemporaryDir empty;
        PermissionsController permissions(nullptr, fixed(noInput()), {empty.path()});
        QVERIFY(refreshNow(permissions));
        QCOMPARE(permissions.microphoneActionTitle(), QStringLiteral("Allow"));
        QCOMPARE(permissions.settingsActionTitle(), QString());
        permissions.openPrivacySettings();
        QVERIFY(permissions.guidance().contains(QStringLiteral("sound settings")));

        // This spy is created after the first refresh, so the one signal it must count can only
        // come from the check that requestMicrophone() starts in place of opening a program.
        QSignalSpy finished(&permissions, &PermissionsController::refreshFinished);
        permissions.requestMicrophone();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    }

    // With the microphone in place, the missing screen's reason is the guidance.
    void screenGuidance() {
        DesktopAccess access;
        access.microphone = DesktopAccess::Microphone::granted;
        access.screenReason = QStringLiteral("No X11 display.");
        QTemporaryDir dir;
        // The program is installed on purpose: the empty title and the absent marker then show
        // that a missing screen does not lead to the sound settings, even though they could be
        // opened.
        QVERIFY(installProgram(dir, QStringLiteral("pavucontrol")));
        PermissionsController permissions(nullptr, fixed(access), {dir.path()});
        QVERIFY(refreshNow(permissions));
        QCOMPARE(permissions.settingsActionTitle(), QString());
        permissions.openPrivacySettings();
        QCOMPARE(permissions.guidance(), access.screenReason);
        QCOMPARE(ranWith(dir, QStringLiteral("pavucontrol")), QString());
    }

    // Under Wayland the screen row tells what the desktop's portal will do;
    // a portal that will ask is enough to finish the setup.
    void portalRows_data() {
        // The enum travels through the table as an int and is cast back in portalRows().
        QTest::addColumn<int>("sharing");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("actionTitle");
        QTest::addColumn<bool>("allGranted");
        QTest::newRow("allowed") << int(DesktopAccess::ScreenSharing::allowed) << true
                                 << QStringLiteral("Screen sharing: allowed.") << QStringLiteral("Allowed")
                                 << true;
        // The one row where the two flags differ: the screen is not granted yet, but allGranted()
        // is true because the portal will ask when it is needed.
        QTest::newRow("will ask") << int(DesktopAccess::ScreenSharing::willAsk) << false
                                  << QStringLiteral("Screen sharing: will ask.") << QStringLiteral("Allow")
                                  << true;
        QTest::newRow("not available")
            << int(DesktopAccess::ScreenSharing::unavailable) << false
            << QStringLiteral("Screen sharing: not available.") << QStringLiteral("Allow") << false;
    }
    void portalRows() {
        QFETCH(int, sharing);
        QFETCH(bool, granted);
        QFETCH(QString, shown);
        QFETCH(QString, actionTitle);
        QFETCH(bool, allGranted);
        DesktopSession session;
        session.portal = true;
        DesktopAccess access;
        access.microphone = DesktopAccess::Microphone::granted;
        access.screenSharing = DesktopAccess::ScreenSharing(sharing);
        access.screenGranted = granted;
        // The suffix makes the reason longer than the expected text, hence the startsWith() below.
        // The granted row supplies no text at all, so its "Screen sharing: allowed." has to be
        // produced by the code under test.
        if (!granted)
            access.screenReason = shown + QStringLiteral(" Why.");
        PermissionsController permissions(nullptr, fixed(access));
        QVERIFY(refreshNow(permissions));
        QCOMPARE(permissions.screenGranted(), granted);
        // The line the row shows: the detail once granted, else the reason.
        const QString line = granted ? permissions.screenDetail() : permissions.screenReason();
        QVERIFY2(line.startsWith(shown), qPrintable(line));
        QCOMPARE(permissions.screenActionTitle(), actionTitle);
        QCOMPARE(permissions.allGranted(), allGranted);
    }
};

// The class is declared in a .cpp file, so the .moc include that follows is required; without it
// the Q_OBJECT code is not compiled in and linking fails.
MURLANE_TEST_MAIN(TestPermissionsController)
#include "tst_PermissionsController.moc"
