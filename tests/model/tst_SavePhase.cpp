/*
 * Checks SavePhase as a value: the title each phase shows, when two phases are equal, and how an
 * attached message is kept. The title depends on the phase alone, whereas equality takes both
 * phase and message into account. Titles and equality are driven by rows of ready-made phases, and
 * the last slot looks at the message directly.
 */
#include "SuiteMain.h"
#include "model/SavePhase.h"

#include <QTest>

using namespace murlane;

class TestSavePhase : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void title_data() {
        QTest::addColumn<SavePhase>("phase");
        QTest::addColumn<QString>("title");
        QTest::newRow("idle") << SavePhase::idle() << "Ready";
        // A default-constructed phase has to read like idle.
        QTest::newRow("default") << SavePhase() << "Ready";
        QTest::newRow("finalizing") << SavePhase::finalizing() << "Finalizing recording";
        QTest::newRow("transcribing") << SavePhase::transcribing() << "Transcribing";
        QTest::newRow("analyzing") << SavePhase::analyzing() << "Finding next steps";
        QTest::newRow("uploading") << SavePhase::uploading() << "Uploading securely";
        QTest::newRow("deliveringWebhook") << SavePhase::deliveringWebhook() << "Sending webhook";
        QTest::newRow("cleaningUp") << SavePhase::cleaningUp() << "Applying retention";
        QTest::newRow("complete") << SavePhase::complete() << "Saved";
        // The message, including its "500", must not leak into the title.
        QTest::newRow("warning") << SavePhase::completeWithWarning("Webhook delivery failed: 500")
                                 << "Saved with a warning";
        // The title follows the phase, not the presence of text, so an empty message still reads
        // as a warning.
        QTest::newRow("warning, empty message")
            << SavePhase::completeWithWarning("") << "Saved with a warning";
        // The apostrophe is U+2019, not the ASCII one.
        QTest::newRow("failed") << SavePhase::failed("Transcription failed: no audio")
                                << QString::fromUtf8("Couldn\xE2\x80\x99t finish saving");
        // A different message gives the same title as the row above. In the literal, the escape
        // \x99 ends at the t because t is not a hexadecimal digit; a letter from a to f there
        // would be absorbed into it.
        QTest::newRow("failed, other message")
            << SavePhase::failed("x") << QString::fromUtf8("Couldn\xE2\x80\x99t finish saving");
    }
    void title() {
        QFETCH(SavePhase, phase);
        QFETCH(QString, title);
        QCOMPARE(phase.title(), title);
        // This also catches a row whose expected title was typed with the ASCII apostrophe, which
        // the comparison above would accept if the code had the same slip.
        QVERIFY(!phase.title().contains(QLatin1Char('\'')));
    }

    void equality_data() {
        QTest::addColumn<SavePhase>("left");
        QTest::addColumn<SavePhase>("right");
        QTest::addColumn<bool>("equal");
        QTest::newRow("idle, idle") << SavePhase::idle() << SavePhase::idle() << true;
        QTest::newRow("idle, complete") << SavePhase::idle() << SavePhase::complete() << false;
        QTest::newRow("failed, same message") << SavePhase::failed("a") << SavePhase::failed("a") << true;
        QTest::newRow("failed, other message") << SavePhase::failed("a") << SavePhase::failed("b") << false;
        // Messages compare exactly, without case folding.
        QTest::newRow("failed, message differs in case")
            << SavePhase::failed("a") << SavePhase::failed("A") << false;
        // The same message under two different phases is not enough for equality.
        QTest::newRow("warning vs failed, same message")
            << SavePhase::completeWithWarning("a") << SavePhase::failed("a") << false;
        QTest::newRow("warning, same message")
            << SavePhase::completeWithWarning("a") << SavePhase::completeWithWarning("a") << true;
        QTest::newRow("failed, empty vs empty") << SavePhase::failed("") << SavePhase::failed("") << true;
        // An empty warning must not collapse into plain completion, even though neither has any
        // text to show.
        QTest::newRow("complete vs warning, empty")
            << SavePhase::complete() << SavePhase::completeWithWarning("") << false;
    }
    void equality() {
        QFETCH(SavePhase, left);
        QFETCH(SavePhase, right);
        QFETCH(bool, equal);
        QCOMPARE(left == right, equal);
        // Both directions are compared, so an operator that treats its sides differently fails,
        // and != has to be the exact opposite of ==.
        QCOMPARE(right == left, equal);
        QCOMPARE(left != right, !equal);
    }

    void messageKeptApart() {
        // A failure reports its message in full through message(), apart from the title, while a
        // phase built without one has to answer false to hasMessage().
        const SavePhase phase = SavePhase::failed("Meeting analysis failed: quota");
        QVERIFY(phase.hasMessage());
        QCOMPARE(phase.message(), QStringLiteral("Meeting analysis failed: quota"));
        QVERIFY(!phase.title().contains(phase.message()));
        QVERIFY(!SavePhase::uploading().hasMessage());
    }
};

MURLANE_TEST_GUILESS_MAIN(TestSavePhase)
#include "tst_SavePhase.moc"
