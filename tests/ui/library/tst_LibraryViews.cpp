// The library window's views on a real controller, offscreen, failing on any
// QML warning, written to <build>/screenshots/library/<state>.png.
#include "RecorderFixture.h"
#include "ViewHarness.h"

#include "cloud/CloudStorageManager.h"
#include "ui/library/LibraryController.h"
#include "ui/library/RecordingLibraryNavigation.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

using namespace murlane;

class tst_LibraryViews : public RecorderFixture {
    Q_OBJECT

    std::unique_ptr<RecordingLibraryNavigation> m_navigation;
    std::unique_ptr<LibraryController> m_controller;

    LibraryController& makeController() {
        makeRecorder();
        m_navigation = std::make_unique<RecordingLibraryNavigation>();
        m_controller = std::make_unique<LibraryController>(*m_recorder, *m_navigation);
        return *m_controller;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(startServers()); }
    void init() {
        setUpFolder();
        configureOwnR2();
    }
    void cleanup() {
        m_controller.reset();
        m_navigation.reset();
        tearDown();
    }

    void emptyLibrary() {
        LibraryController& controller = makeController();
        ViewHarness harness(QStringLiteral("library"));
        QQuickItem* view =
            harness.loadView(QStringLiteral("Murlane.Library"), QStringLiteral("RecordingLibraryView"),
                             {{QStringLiteral("controller"), QVariant::fromValue(&controller)}});
        QVERIFY2(view, qPrintable(harness.failure()));
        // Shown on screen, the window loads the library.
        QTRY_VERIFY(controller.isShown());
        QTRY_VERIFY(!m_recorder->cloudStorage()->isLoadingLibrary());
        const QImage image = harness.capture(QStringLiteral("empty-library"));
        QVERIFY2(!image.isNull(), qPrintable(harness.failure()));
    }
};

MURLANE_VIEW_TEST_MAIN(tst_LibraryViews)
#include "tst_LibraryViews.moc"
