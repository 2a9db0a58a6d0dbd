// The media type a recording file is uploaded and delivered with.

#include "SuiteMain.h"
#include "core/MediaType.h"

#include <QTest>

using namespace murlane;

class tst_MediaType : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void contentTypes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("mp4") << "call.mp4"
                             << "video/mp4";
        QTest::newRow("capitals") << "call.MP4"
                                  << "video/mp4";
        QTest::newRow("m4a") << "call.m4a"
                             << "audio/mp4";
        QTest::newRow("mp3") << "call.mp3"
                             << "audio/mpeg";
        QTest::newRow("other") << "call.mov"
                               << "application/octet-stream";
        QTest::newRow("none") << "call"
                              << "application/octet-stream";
    }

    void contentTypes() {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QCOMPARE(mediaTypeForFile(QStringLiteral("/recordings/") + name), type);
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_MediaType)
#include "tst_MediaType.moc"
