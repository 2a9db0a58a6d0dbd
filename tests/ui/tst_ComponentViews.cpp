// Every shared control in each of its states, in the dark and the light look:
// loaded offscreen, failing on any QML warning, written to
// <build>/screenshots/components/<state>.png and checked not to be blank.
#include "ViewHarness.h"

#include "ui/components/ConnectionCheck.h"
#include "ui/components/Theme.h"

#include <QGuiApplication>
#include <QPainter>
#include <QQuickItem>
#include <QTest>

using namespace murlane;

namespace {

// A stage of the window's background colour, `width` points wide, that
// stacks the controls of one state in a column.
QByteArray stage(const QString& controls, int widthPoints, bool hud) {
    // Pastes the controls into a QML document: %1 is the controls, %2 the width in points and %3
    // the palette. The arg() calls run in that order over the whole text, controls included, so a
    // control snippet must not hold a percent sign followed by a digit. With a width of 360 the
    // column gets 360 - 2 * 16 = 328 points, and the height follows the content. Because the
    // controls become part of this document, they can reach the ids stage and body.
    return QStringLiteral(R"(
import QtQuick
import QtQuick.Layouts
import Murlane.Components

Rectangle {
    id: stage
    property ConnectionCheck check: null
    property Palette colors: %3
    color: colors.background
    width: Theme.px(%2)
    implicitHeight: body.implicitHeight + 2 * Theme.px(16)

    ColumnLayout {
        id: body
        x: Theme.px(16)
        y: Theme.px(16)
        width: stage.width - 2 * Theme.px(16)
        spacing: Theme.px(10)
%1
    }
}
)")
        .arg(controls)
        .arg(widthPoints)
        .arg(hud ? QStringLiteral("Theme.hud") : QStringLiteral("Theme.window"))
        .toUtf8();
}

} // namespace

// states() draws the shared controls, one picture per data row; the remaining tests check that the
// harness does reject what it should, since the pictures are worth little if a broken view could
// pass.
class TestComponentViews : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The row's tag does more than label it: states() reads the colour scheme from its ending and
    // names the picture after it, so tags must be unique.
    void states_data() {
        QTest::addColumn<QString>("controls");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("hud");
        // The check state travels as an int and is cast back to the enum in states().
        QTest::addColumn<int>("check");
        QTest::addColumn<QString>("message");

        const int idle = int(ConnectionCheck::State::Idle);
        // Adds two rows with the same data that differ only in their tag: "buttons" becomes
        // "buttons-dark" and "buttons-light". Both use the window palette, since hud is false.
        const auto both = [&](const char* name, const QString& controls, int width, int check = 0,
                              const QString& message = {}) {
            // The tag is a temporary string; newRow() copies it, so it need not outlive the
            // statement.
            QTest::newRow(qPrintable(QStringLiteral("%1-dark").arg(QLatin1String(name))))
                << controls << width << false << check << message;
            QTest::newRow(qPrintable(QStringLiteral("%1-light").arg(QLatin1String(name))))
                << controls << width << false << check << message;
        };

        // Covers prominent and plain, with and without a symbol, enabled and disabled. The Flow
        // wraps the buttons onto further lines when they do not fit the width.
        both("buttons", QStringLiteral(R"(
        Flow {
            Layout.fillWidth: true
            spacing: Theme.px(8)
            PillButton { text: "Allow"; prominent: true }
            PillButton { text: "Test" }
            PillButton { text: "Sign out"; symbol: "person.crop.circle" }
            PillButton { text: "Allowed"; enabled: false }
            PillButton { text: "Connect"; prominent: true; enabled: false }
        })"),
             360);
        both("section-header", QStringLiteral(R"(
        SectionHeader {
            Layout.fillWidth: true
            title: "Account & Storage"
            description: "Choose the private home for meeting memory and recordings."
        })"),
             420);
        // Shows controls nested in a card. stage.check is the object states() passes in, still
        // idle here, so the row shows its idleText.
        both("card", QStringLiteral(R"(
        Card {
            Layout.fillWidth: true
            title: "Transcription · AssemblyAI"
            Field { Layout.fillWidth: true; prompt: "AssemblyAI API key"; secure: true }
            TestRow { Layout.fillWidth: true; check: stage.check; idleText: "Keys stay in the keyring" }
        })"),
             420, idle);
        // Shared by the four test-* pairs below, which differ only in the state and message given
        // to the check.
        const QString testRow = QStringLiteral(R"(
        TestRow { Layout.fillWidth: true; check: stage.check; idleText: "Not tested yet" })");
        both("test-idle", testRow, 380, idle);
        both("test-running", testRow, 380, int(ConnectionCheck::State::Running));
        both("test-success", testRow, 380, int(ConnectionCheck::State::Success),
             QStringLiteral("Connected to bucket meetings-archive"));
        // A full sentence, much longer than the success text, so the picture shows how the row
        // copes with a long message.
        both("test-failure", testRow, 380, int(ConnectionCheck::State::Failure),
             QStringLiteral("The bucket refused the request (403): the access key has no write permission "
                            "for this bucket."));
        // One row selected and one left at its default, to show the two looks side by side.
        both("choices", QStringLiteral(R"(
        ChoiceRow {
            Layout.fillWidth: true
            symbol: "icloud.fill"; text: "Murlane Cloud"
            detail: "Google sign-in · searchable transcripts · private recordings"
            selected: true
        }
        ChoiceRow {
            Layout.fillWidth: true
            symbol: "shippingbox"; text: "My Cloudflare R2"
            detail: "Recordings go straight to your own bucket"
        })"),
             420);
        // The last toggle is checked and disabled at once, a combination the first two do not
        // show.
        both("toggles", QStringLiteral(R"(
        ToggleRow { Layout.fillWidth: true; title: "Keep screen recording"; detail: "Stream the call video directly to cloud storage"; checked: true }
        Divider { Layout.fillWidth: true }
        ToggleRow { Layout.fillWidth: true; symbol: "link"; title: "External webhook"; detail: "Deliver after transcription and analysis" }
        Divider { Layout.fillWidth: true }
        ToggleRow { Layout.fillWidth: true; title: "Send to webhook"; detail: "Add a webhook address first"; checked: true; enabled: false })"),
             420);
        // The first permission is granted; the second leaves granted unset and shows the row's
        // default.
        both("permissions", QStringLiteral(R"(
        PermissionRow {
            Layout.fillWidth: true
            symbol: "mic.fill"; title: "Microphone"; detail: "Records your side of the call."
            granted: true
        }
        PermissionRow {
            Layout.fillWidth: true
            symbol: "rectangle.inset.filled.and.person.filled"; title: "Screen recording"
            detail: "Captures the shared screen and the call audio while recording."
        })"),
             420);
        // An empty field shows its prompt, a filled one its text, and the last one a filled secure
        // field.
        both("fields", QStringLiteral(R"(
        Field { Layout.fillWidth: true; prompt: "Account ID" }
        Field { Layout.fillWidth: true; prompt: "Bucket"; text: "meetings-archive" }
        Field { Layout.fillWidth: true; prompt: "Secret access key"; secure: true; text: "wJalrXUtnFEMI" })"),
             360);
        // The first banner keeps its default tint and carries a long message; the second sets its
        // own tint.
        both("banners", QStringLiteral(R"(
        StatusBanner {
            Layout.fillWidth: true
            symbol: "exclamationmark.triangle.fill"
            message: "Meeting saved. Webhook delivery needs attention: the endpoint answered 502 Bad Gateway three times in a row."
        }
        StatusBanner {
            Layout.fillWidth: true
            symbol: "arrow.triangle.2.circlepath"; tint: Theme.window.blue
            message: "Processing this meeting: transcribing…"
        })"),
             420);
        // The cells come from Icons.symbols, so a symbol added to that list appears here without a
        // change to the test. Long names are shortened in the middle, which keeps both their
        // beginning and their end readable.
        both("icons", QStringLiteral(R"(
        Flow {
            Layout.fillWidth: true
            spacing: Theme.px(6)
            Repeater {
                model: Icons.symbols
                Rectangle {
                    width: Theme.px(96); height: Theme.px(44)
                    radius: Theme.px(6)
                    color: Theme.alpha(stage.colors.ink, 0.05)
                    Icon { anchors.horizontalCenter: parent.horizontalCenter; y: Theme.px(4); symbol: modelData; size: 13 }
                    Text {
                        anchors.bottom: parent.bottom; anchors.bottomMargin: Theme.px(3)
                        width: parent.width; horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideMiddle; text: modelData
                        color: Theme.alpha(stage.colors.ink, 0.5); font: Theme.font(7)
                    }
                }
            }
        })"),
             640);

        both("copy-and-tabs", QStringLiteral(R"(
        Row {
            spacing: Theme.px(8)
            TabButton { text: "Coming up"; selected: true }
            TabButton { text: "Past" }
            CopyButton { copyText: "notes" }
        })"),
             320);

        // Added directly and not through both(), so it is a single row. Its tag does not end in
        // "-light", so states() draws it in the dark scheme, and hud = true gives the stage the
        // Theme.hud palette. The snippet does not use stage.check, so the last two values have no
        // effect on the picture.
        QTest::newRow("panel-hud") << QStringLiteral(R"(
        PanelCard {
            Layout.preferredWidth: Theme.panelColumnWidth
            Layout.preferredHeight: Theme.px(120)
            RowLayout {
                x: Theme.px(12); y: Theme.px(8)
                width: parent.width - 2 * Theme.px(12)
                spacing: Theme.px(8)
                Rectangle { width: Theme.px(6); height: width; radius: width / 2; color: Theme.hud.red }
                ThemedText { text: "Murlane"; size: 12; weight: Font.DemiBold; colors: Theme.hud }
                Item { Layout.fillWidth: true }
                GlyphButton { symbol: "gearshape"; toolTip: "Settings"; enabled: false }
                GlyphButton { symbol: "chevron.up" }
                GlyphButton { symbol: "power" }
            }
            RowLayout {
                x: Theme.px(12); y: Theme.px(48)
                spacing: Theme.px(12)
                Spinner { size: 18 }
                ColumnLayout {
                    spacing: Theme.px(2)
                    ThemedText { text: "Transcribing"; size: 12; weight: Font.Medium; colors: Theme.hud }
                    ThemedText { text: "1:02:05"; size: 11; weight: Font.Medium; mono: true; inkOpacity: 0.65; colors: Theme.hud }
                }
            }
        })") << 300 << true << 0 << QString();
    }

    // Takes one row through the harness: set the scheme, bring a ConnectionCheck into the wanted
    // state, load the stage with it, then capture the picture. The harness reports trouble by
    // returning null and keeps the reason in failure(), which the checks print.
    void states() {
        QFETCH(QString, controls);
        QFETCH(int, width);
        QFETCH(bool, hud);
        QFETCH(int, check);
        QFETCH(QString, message);

        const QString state = QString::fromLatin1(QTest::currentDataTag());
        ViewHarness harness(QStringLiteral("components"));
        // Set before load(), so the view is created in the right look from the start.
        harness.theme().setScheme(state.endsWith(QLatin1String("-light")) ? Theme::Scheme::Light
                                                                          : Theme::Scheme::Dark);
        ConnectionCheck fixture;
        // The state is reached through the check's own methods, as in real use. The message
        // matters only for Success and Failure; the other two cases ignore it.
        switch (ConnectionCheck::State(check)) {
        case ConnectionCheck::State::Idle:
            break;
        case ConnectionCheck::State::Running:
            fixture.start();
            break;
        case ConnectionCheck::State::Success:
            fixture.succeed(message);
            break;
        case ConnectionCheck::State::Failure:
            fixture.fail(message);
            break;
        }
        // The variant holds a pointer to the local check, matching the stage's ConnectionCheck
        // property. The property is null by default, so without this entry a TestRow would get no
        // check to show.
        QQuickItem* view = harness.load(stage(controls, width, hud),
                                        {{QStringLiteral("check"), QVariant::fromValue(&fixture)}});
        QVERIFY2(view, qPrintable(harness.failure()));
        const QImage image = harness.capture(state);
        QVERIFY2(!image.isNull(), qPrintable(harness.failure()));
        // The fixed scale: two device pixels per logical pixel.
        QCOMPARE(image.width(), 2 * harness.theme().px(width));
    }

    // The harness itself: a broken binding, an unknown symbol and an empty
    // picture each fail the view.
    void brokenBindingFailsTheLoad() {
        // A reference to an unknown name in a binding is only a warning to the QML engine, which
        // still creates the rectangle. The harness therefore has to turn the warning into a failed
        // load, or this view would pass.
        ViewHarness harness(QStringLiteral("harness"));
        const QQuickItem* view = harness.load(QByteArrayLiteral(
            "import QtQuick\nRectangle { width: 10; height: noSuchThing.height; color: \"red\" }\n"));
        QVERIFY(!view);
        // The reason must name the culprit, so that a failing view can be traced from the test
        // output alone.
        QVERIFY2(harness.failure().contains(QLatin1String("noSuchThing")), qPrintable(harness.failure()));
    }

    // This QML is well formed and Icon exists; only the symbol's name is unknown. Without this
    // rule a mistyped name could leave a gap in a picture without failing a test.
    void unknownSymbolFailsTheLoad() {
        ViewHarness harness(QStringLiteral("harness"));
        const QQuickItem* view = harness.load(
            QByteArrayLiteral("import QtQuick\nimport Murlane.Components\nIcon { symbol: \"gear.nope\" }\n"));
        QVERIFY(!view);
        QVERIFY2(harness.failure().contains(QLatin1String("gear.nope")), qPrintable(harness.failure()));
    }

    // One even colour is valid QML and loads without a warning, so load() has to succeed here. It
    // is the capture that must fail, by returning a null image.
    void blankViewFailsTheCapture() {
        ViewHarness harness(QStringLiteral("harness"));
        QVERIFY(harness.load(
            QByteArrayLiteral("import QtQuick\nRectangle { width: 40; height: 30; color: \"#202020\" }\n")));
        QVERIFY(harness.capture(QStringLiteral("blank")).isNull());
        QVERIFY2(harness.failure().contains(QLatin1String("blank")), qPrintable(harness.failure()));
    }

    // Fixes the limit between blank and drawn from both sides. The image has 100 * 50 = 5000
    // pixels: 4 differing ones (0.08 %) still count as blank, 40 (0.8 %) do not. A change to the
    // limit has to stay between these two rows.
    void blankDetection_data() {
        QTest::addColumn<int>("drawnPixels");
        QTest::addColumn<bool>("blank");
        QTest::newRow("nothing drawn") << 0 << true;
        QTest::newRow("a speck") << 4 << true;
        QTest::newRow("a short line") << 40 << false;
    }
    void blankDetection() {
        QFETCH(int, drawnPixels);
        QFETCH(bool, blank);
        QImage image(100, 50, QImage::Format_ARGB32);
        image.fill(QColor(30, 30, 30));
        // Draws a light line on the dark ground from x = 10 in row 20. The longest row ends at x =
        // 49; with a width of 100, a new row may draw at most 90 pixels before it leaves the
        // image.
        for (int x = 0; x < drawnPixels; ++x) {
            image.setPixel(10 + x, 20, qRgb(230, 230, 230));
        }
        QCOMPARE(ViewHarness::isBlank(image), blank);
    }
};

MURLANE_VIEW_TEST_MAIN(TestComponentViews)
#include "tst_ComponentViews.moc"
