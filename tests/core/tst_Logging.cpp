#include "SuiteMain.h"
#include "core/CoreLogging.h"

#include <QTest>

using namespace murlane;

namespace {
Q_LOGGING_CATEGORY(lcTrace, "murlane.app.detection")
Q_LOGGING_CATEGORY(lcForeign, "somelibrary.part")
} // namespace

class TestLogging : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A program at rest writes no traces: its own debug lines are off,
    // everything it reports at a higher level stays, and categories of
    // others are left as they were.
    void tracesAreOffByDefault() {
        QVERIFY(qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"));
        QVERIFY(lcTrace().isDebugEnabled());
        quietTracesByDefault();
        QVERIFY(!lcTrace().isDebugEnabled());
        QVERIFY(!lcCore().isDebugEnabled());
        QVERIFY(lcTrace().isInfoEnabled());
        QVERIFY(lcTrace().isWarningEnabled());
        QVERIFY(lcTrace().isCriticalEnabled());
        QVERIFY(lcForeign().isDebugEnabled());
    }
};

MURLANE_TEST_GUILESS_MAIN(TestLogging)
#include "tst_Logging.moc"
