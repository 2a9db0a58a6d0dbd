// The program's own small views (the call prompt) in each of their states:
// loaded offscreen, failing on any QML warning, written to
// <build>/screenshots/shell/<state>.png and checked not to be blank.
#include "ViewHarness.h"

#include "ui/components/Theme.h"
#include "ui/shell/CallPromptModel.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

using namespace murlane;

namespace {

QString textOf(QQuickItem* root, const char* name) {
    const QObject* item = root->findChild<QObject*>(QString::fromLatin1(name));
    return item ? item->property("text").toString() : QStringLiteral("<missing>");
}

} // namespace

class TestShellViews : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A prompt that goes cancels its hiding, which ends on a posted event:
    // let it end before the next case, or the suite's end.
    void cleanup() { QCoreApplication::sendPostedEvents(); }

    void callPrompt_data() {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<QStringList>("participants");
        QTest::addColumn<QString>("shownTitle");
        QTest::addColumn<QString>("shownParticipants");
        QTest::addColumn<int>("heightPoints");
        QTest::newRow("prompt-with-participants")
            << std::optional<QString>(QStringLiteral("Weekly sync"))
            << QStringList{"Ada", "Grace", "Linus", "Margaret", "Ken"} << "Weekly sync"
            << "Ada, Grace, Linus" << 136;
        QTest::newRow("prompt") << std::optional<QString>(QStringLiteral("Design review")) << QStringList{}
                                << "Design review"
                                << "" << 116;
        QTest::newRow("prompt-untitled")
            << std::optional<QString>(QStringLiteral("  \n ")) << QStringList{} << "Call detected"
            << "" << 116;
    }
    void callPrompt() {
        QFETCH(std::optional<QString>, title);
        QFETCH(QStringList, participants);
        QFETCH(QString, shownTitle);
        QFETCH(QString, shownParticipants);
        QFETCH(int, heightPoints);

        CallPromptModel model;
        int started = 0;
        model.show(
            DetectedCall{QStringLiteral("Google Chrome"), title, participants}, [&] { ++started; }, [] {});
        ViewHarness harness(QStringLiteral("shell"));
        QQuickItem* view =
            harness.loadView(QStringLiteral("Murlane.Shell"), QStringLiteral("CallPromptView"),
                             {{QStringLiteral("prompt"), QVariant::fromValue<QObject*>(&model)}});
        QVERIFY2(view, qPrintable(harness.failure()));
        QCOMPARE(textOf(view, "promptTitle"), shownTitle);
        QCOMPARE(textOf(view, "promptSource"), QStringLiteral("Call detected in Google Chrome"));
        if (!shownParticipants.isEmpty())
            QCOMPARE(textOf(view, "promptParticipants"), shownParticipants);
        QCOMPARE(qRound(view->height()), harness.theme().px(heightPoints));
        const QImage image = harness.capture(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY2(!image.isNull(), qPrintable(harness.failure()));

        // "Record call" reaches the model, which hides the prompt before acting.
        QObject* record = view->findChild<QObject*>(QStringLiteral("recordCallButton"));
        QVERIFY(record);
        QMetaObject::invokeMethod(record, "clicked");
        QCOMPARE(started, 1);
        QVERIFY(!model.isVisible());
        QVERIFY(harness.warnings().isEmpty());
    }
};

MURLANE_VIEW_TEST_MAIN(TestShellViews)
#include "tst_ShellViews.moc"
