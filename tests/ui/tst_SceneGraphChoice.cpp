// The scene graph the windows draw with: Qt's software one exactly where
// OpenGL itself rasterises on the CPU, and whatever the environment names
// when it names one.
#include "SuiteMain.h"
#include "ui/components/SceneGraphChoice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace murlane;

class TestSceneGraphChoice : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // GL_RENDERER strings as drivers report them.
    void softwareRasterisers_data() {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<bool>("software");
        QTest::newRow("llvmpipe") << "llvmpipe (LLVM 15.0.6, 256 bits)" << true;
        QTest::newRow("softpipe") << "softpipe" << true;
        QTest::newRow("swrast") << "Software Rasterizer (swrast)" << true;
        QTest::newRow("upper case") << "LLVMPIPE (LLVM 11.0.1, 128 bits)" << true;
        QTest::newRow("Intel") << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << false;
        QTest::newRow("AMD") << "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)" << false;
        QTest::newRow("NVIDIA") << "NVIDIA GeForce RTX 3060/PCIe/SSE2" << false;
        QTest::newRow("virtio GPU") << "virgl (NVIDIA GeForce GTX 1080/PCIe/SSE2)" << false;
        QTest::newRow("no OpenGL") << "" << false;
    }
    void softwareRasterisers() {
        QFETCH(QString, renderer);
        QFETCH(bool, software);
        QCOMPARE(SceneGraphChoice::isSoftwareRasteriser(renderer), software);
    }

    // Device folders as machines lay them out; the nodes stand in as plain
    // files, which is all the check looks for.
    void graphicsDevices_data() {
        QTest::addColumn<QStringList>("nodes");
        QTest::addColumn<bool>("device");
        QTest::newRow("no dri folder") << QStringList{} << false;
        QTest::newRow("dri folder without nodes") << QStringList{"dri/by-path/placeholder"} << false;
        QTest::newRow("render node") << QStringList{"dri/renderD128"} << true;
        QTest::newRow("card only") << QStringList{"dri/card0"} << true;
        QTest::newRow("NVIDIA's own devices") << QStringList{"nvidiactl", "nvidia0"} << true;
        QTest::newRow("unrelated devices") << QStringList{"null", "snd/controlC0", "video0"} << false;
    }
    void graphicsDevices() {
        QFETCH(QStringList, nodes);
        QFETCH(bool, device);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        for (const QString& node : nodes) {
            QVERIFY(QDir(root.path()).mkpath(QFileInfo(root.filePath(node)).path()));
            QFile file(root.filePath(node));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(SceneGraphChoice::hasGraphicsDevice(root.path()), device);
    }

    // This folder's suites name the software scene graph in the
    // environment: the choice leaves it to Qt, probes nothing and says so.
    void environmentDecides() {
        QCOMPARE(qgetenv("QT_QUICK_BACKEND"), QByteArray("software"));
        const SceneGraphChoice::Result result = SceneGraphChoice::chooseForThisMachine();
        QVERIFY(result.chosenOutside);
        QVERIFY(result.software);
        QVERIFY(result.openGLRenderer.isEmpty());
        QCOMPARE(result.describe(), QStringLiteral("software scene graph (chosen in the environment)"));
    }

    // With the software scene graph a played picture is converted on the
    // CPU too, not through an OpenGL context on Mesa's CPU driver that would
    // stay loaded after the play.
    void softwareChoiceConvertsVideoOnTheCpu() {
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets, false);
        QVERIFY(SceneGraphChoice::chooseForThisMachine().software);
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_ForceRasterWidgets));
    }

    // With the software scene graph a frame asked for is drawn on the next
    // turn of the event loop, not after Qt's 5 ms gathering time, which
    // woke the GUI thread once more for every frame; a time set outside
    // stands.
    void softwareChoiceDrawsOnTheNextTurn_data() {
        QTest::addColumn<QByteArray>("outside");
        QTest::addColumn<QByteArray>("chosen");
        QTest::newRow("not set") << QByteArray() << QByteArray("0");
        QTest::newRow("set outside") << QByteArray("7") << QByteArray("7");
    }
    void softwareChoiceDrawsOnTheNextTurn() {
        QFETCH(QByteArray, outside);
        QFETCH(QByteArray, chosen);
        if (outside.isNull())
            qunsetenv("QT_QPA_UPDATE_IDLE_TIME");
        else
            qputenv("QT_QPA_UPDATE_IDLE_TIME", outside);
        QVERIFY(SceneGraphChoice::chooseForThisMachine().software);
        QCOMPARE(qgetenv("QT_QPA_UPDATE_IDLE_TIME"), chosen);
        qunsetenv("QT_QPA_UPDATE_IDLE_TIME");
    }

    void describesTheChoice_data() {
        QTest::addColumn<bool>("software");
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<QString>("text");
        QTest::newRow("software")
            << true << "llvmpipe (LLVM 15.0.6, 256 bits)"
            << "software scene graph (OpenGL renders on the CPU: llvmpipe (LLVM 15.0.6, 256 bits))";
        QTest::newRow("graphics card") << false << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"
                                       << "OpenGL (Mesa Intel(R) UHD Graphics 620 (KBL GT2))";
        QTest::newRow("no OpenGL") << true << ""
                                   << "software scene graph (no OpenGL)";
    }
    void describesAMachineWithoutAGraphicsDevice() {
        SceneGraphChoice::Result result;
        result.software = true;
        result.noGraphicsDevice = true;
        QCOMPARE(result.describe(), QStringLiteral("software scene graph (no graphics device)"));
    }
    void describesTheChoice() {
        QFETCH(bool, software);
        QFETCH(QString, renderer);
        QFETCH(QString, text);
        SceneGraphChoice::Result result;
        result.software = software;
        result.openGLRenderer = renderer;
        QCOMPARE(result.describe(), text);
    }
};

MURLANE_TEST_MAIN(TestSceneGraphChoice)
#include "tst_SceneGraphChoice.moc"
