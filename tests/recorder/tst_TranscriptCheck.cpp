// The explanation a failed transcription leaves on the meeting: its hint
// follows the cause, so only a failure to reach AssemblyAI sends the user to
// their connection.
#include "SuiteMain.h"
#include "core/HttpClient.h"
#include "model/MurlaneError.h"
#include "recorder/TranscriptCheck.h"

#include <QTest>

using namespace murlane;

// Turns each cause into an exception, hands it to validatedTranscript() and compares the user text
// of the MurlaneError that comes out. The rows pin down the whole sentence, not just the hint.
class TestTranscriptCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The cause column is a number that the switch in the test body maps to an exception, so a new
    // row needs a matching case there; a number without one becomes the rejected key.
    void failureExplainsWhatToDo_data() {
        QTest::addColumn<int>("cause");
        QTest::addColumn<QString>("expected");
        // Begins with the full stop that ends the cause. A cause that brings its own must not
        // double it: "AssemblyAI timed out." has to read "AssemblyAI timed out. Murlane kept the
        // recording...".
        const QString kept = QStringLiteral(". Murlane kept the recording needed for retry. ");
        const QString network = QStringLiteral("Check your internet connection, then retry this meeting.");
        const QString busy = QStringLiteral("AssemblyAI may be busy; retry this meeting in a few minutes.");
        const QString other = QStringLiteral(
            "Retry this meeting; if the same error comes back, check your AssemblyAI account.");
        const QString start = QStringLiteral("The requested transcript could not be created: ");
        QTest::newRow("host not found") << 0 << start + QStringLiteral("no such host") + kept + network;
        QTest::newRow("connection lost") << 1 << start + QStringLiteral("connection lost") + kept + network;
        QTest::newRow("server error")
            << 2 << start + QStringLiteral("Request failed (503): down") + kept + busy;
        QTest::newRow("rate limited")
            << 3 << start + QStringLiteral("Request failed (429): slow down") + kept + busy;
        QTest::newRow("timed out") << 4 << start + QStringLiteral("AssemblyAI timed out") + kept + busy;
        QTest::newRow("model mismatch")
            << 5
            << start + QStringLiteral("AssemblyAI used nano instead of universal-3-5-pro") + kept + other;
        QTest::newRow("unreadable audio")
            << 6 << start + QStringLiteral("Request failed (400): Audio file is unreadable") + kept + other;
        // A rejected key replaces the whole text: neither the usual opening nor the server's own
        // words appear.
        QTest::newRow("rejected key")
            << 7
            << QStringLiteral(
                   "AssemblyAI rejected the API key, so this recording was not transcribed. Murlane "
                   "kept the recording needed for retry. Fix the AssemblyAI API key in Settings, "
                   "then retry this meeting.");
    }
    void failureExplainsWhatToDo() {
        QFETCH(int, cause);
        QFETCH(QString, expected);
        std::exception_ptr error;
        switch (cause) {
        case 0:
            // Transport failures are a different type from MurlaneError, yet the handler below
            // accepts only MurlaneError, so they have to be converted on the way.
            error = std::make_exception_ptr(
                TransportError(TransportFailure::hostNotFound, QStringLiteral("no such host")));
            break;
        case 1:
            error = std::make_exception_ptr(
                TransportError(TransportFailure::connectionLost, QStringLiteral("connection lost")));
            break;
        case 2:
            // The status code picks the hint for a failed request: 503 and 429 suggest waiting,
            // 400 points to the account and 401 to the key.
            error = std::make_exception_ptr(MurlaneError::requestFailed(503, QStringLiteral("down")));
            break;
        case 3:
            error = std::make_exception_ptr(MurlaneError::requestFailed(429, QStringLiteral("slow down")));
            break;
        case 4:
            error = std::make_exception_ptr(MurlaneError::timedOut(QStringLiteral("AssemblyAI timed out.")));
            break;
        case 5:
            error = std::make_exception_ptr(MurlaneError::invalidResponse(
                QStringLiteral("AssemblyAI used nano instead of universal-3-5-pro.")));
            break;
        case 6:
            error = std::make_exception_ptr(
                MurlaneError::requestFailed(400, QStringLiteral("Audio file is unreadable.")));
            break;
        default:
            error =
                std::make_exception_ptr(MurlaneError::requestFailed(401, QStringLiteral("Invalid API key")));
            break;
        }
        try {
            // An empty transcript, marked as required, together with the error that explains it.
            validatedTranscript(QString(), true, error);
            // Without this, a call that returns normally would skip the comparison in the handler
            // and the row would pass.
            QFAIL("a required transcript that failed must throw");
        } catch (const MurlaneError& thrown) {
            QCOMPARE(thrown.userText(), expected);
        }
    }
};

MURLANE_TEST_GUILESS_MAIN(TestTranscriptCheck)
#include "tst_TranscriptCheck.moc"
