/*
 * Checks the text a person sees when something fails. The first pair of slots builds MurlaneError
 * values through their factories and compares the description, what() and the raw message. The
 * second pair passes exception pointers of several origins, including a thrown int and a null
 * pointer, to userReadableText, then rethrows them to confirm that errors derived from
 * UserReadableError carry the same text in what().
 */
#include "model/MurlaneError.h"

#include "SuiteMain.h"
#include "core/HttpClient.h"
#include "model/FileSystemError.h"
#include "model/JsonCoding.h"

#include <QTest>

#include <stdexcept>

using namespace murlane;

// Test columns are stored as QVariant, which needs the type declared to the meta-type system; the
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::exception_ptr)

class TestMurlaneError : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void description_data() {
        // The kind travels as an int and is cast back in the test. Rows whose factory takes no
        // status put 0 in the next column, and that value is not used.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        using K = MurlaneError::Kind;
        QTest::newRow("configuration")
            << int(K::invalidConfiguration) << 0 << "Add your AssemblyAI API key before recording."
            << "Add your AssemblyAI API key before recording.";
        // Only this kind adds to the message: 401 and "bad key" become "Request failed (401): bad
        // key", while the other kinds show the message unchanged.
        QTest::newRow("request failed") << int(K::requestFailed) << 401 << "bad key"
                                        << "Request failed (401): bad key";
        // An empty message still leaves the colon and the space after it.
        QTest::newRow("request failed, empty message") << int(K::requestFailed) << 400 << ""
                                                       << "Request failed (400): ";
        QTest::newRow("timed out") << int(K::timedOut) << 0 << "late"
                                   << "late";
    }
    void description() {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        // The lambda is called on the spot so that error can be const whichever factory builds it.
        // Kinds without their own case fall to invalidConfiguration, so a row for another kind
        // needs a case here too.
        const auto error = [&] {
            switch (MurlaneError::Kind(kind)) {
            case MurlaneError::Kind::requestFailed:
                return MurlaneError::requestFailed(status, message);
            case MurlaneError::Kind::timedOut:
                return MurlaneError::timedOut(message);
            default:
                return MurlaneError::invalidConfiguration(message);
            }
        }();
        QCOMPARE(error.errorDescription(), expected);
        QCOMPARE(QString::fromUtf8(error.what()), expected);
        // The raw message stays free of the prefix: the 401 row gives "bad key" here.
        QCOMPARE(error.message(), message);
    }

    // Every failure reaches the windows through the one function, whatever
    // type carried it.
    void userReadableTextOfAnyFailure_data() {
        QTest::addColumn<std::exception_ptr>("error");
        QTest::addColumn<QString>("expected");
        // make_exception_ptr captures each error in the row without a throw in the test itself.
        QTest::newRow("request failed") << std::make_exception_ptr(MurlaneError::requestFailed(403, "denied"))
                                        << "Request failed (403): denied";
        QTest::newRow("transport") << std::make_exception_ptr(TransportError::cancelled())
                                   << "The request was cancelled.";
        QTest::newRow("undecodable") << std::make_exception_ptr(JsonDecodeError(QStringLiteral("meetings"),
                                                                                QStringLiteral("missing")))
                                     << "The data is not in the expected format (\"meetings\": missing).";
        QTest::newRow("file") << std::make_exception_ptr(FileSystemError(QStringLiteral("Could not write.")))
                              << "Could not write.";
        QTest::newRow("other exception")
            << std::make_exception_ptr(std::runtime_error("plain words")) << "plain words";
        // An int has no what() to read, so the fixed fallback text is expected.
        QTest::newRow("not an exception") << std::make_exception_ptr(42) << "An unexpected error occurred.";
        // A null pointer must give the same fallback, which means it has to be tested before any
        // rethrow.
        QTest::newRow("no error") << std::exception_ptr() << "An unexpected error occurred.";
    }
    void userReadableTextOfAnyFailure() {
        QFETCH(std::exception_ptr, error);
        QFETCH(QString, expected);
        QCOMPARE(userReadableText(error), expected);
        try {
            // Rethrowing a null exception_ptr is undefined behaviour, hence the test. Rows such as
            // runtime_error and 42 end in the catch-all, where nothing further is compared.
            if (error)
                std::rethrow_exception(error);
        } catch (const UserReadableError& readable) {
            QCOMPARE(QString::fromUtf8(readable.what()), expected);
        } catch (...) {
        }
    }
};

MURLANE_TEST_GUILESS_MAIN(TestMurlaneError)
#include "tst_MurlaneError.moc"
