#include "model/MurlaneError.h"

#include <QTest>

using namespace murlane;

class TestMurlaneError : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void description_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        using K = MurlaneError::Kind;
        QTest::newRow("configuration")
            << int(K::invalidConfiguration) << 0 << "Add your AssemblyAI API key before recording."
            << "Add your AssemblyAI API key before recording.";
        QTest::newRow("request failed") << int(K::requestFailed) << 401 << "bad key"
                                        << "Request failed (401): bad key";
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
        QCOMPARE(error.message(), message);
    }
};

QTEST_GUILESS_MAIN(TestMurlaneError)
#include "tst_MurlaneError.moc"
