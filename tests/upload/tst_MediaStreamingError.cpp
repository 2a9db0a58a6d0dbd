/*
 * Checks the error and progress values used by media streaming uploads: the exact user-facing
 * texts, equality, conversion of foreign exceptions, and JSON decoding of an uploaded part. The
 * message test is table driven, with rows from its data function choosing entries in a list of
 * errors by position. The remaining tests stand alone and build their own values, so no state is
 * shared and they can run in any order.
 */
#include "SuiteMain.h"
#include "cloud/streaming/MediaUploadedPart.h"
#include "model/JsonCoding.h"
#include "model/MurlaneError.h"
#include "upload/MediaStreamingError.h"
#include "upload/MediaStreamingProgress.h"

#include <QTest>

using namespace murlane;

class tst_MediaStreamingError : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with messages() by the _data suffix and runs that slot once per row. The
    // index column is a position in the error list built there, so inserting or reordering an
    // entry means renumbering the rows here.
    void messages_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("message");
        QTest::newRow("not selected")
            << 0 << QStringLiteral("The screen recording stream was not enabled for this recording.");
        QTest::newRow("duplicate") << 1
                                   << QStringLiteral("The screen recording stream sent duplicate chunk 5.");
        // The numbers show the argument order of sequenceTooFarAhead: 3 is the expected sequence,
        // 40 the received one and 32 the window. Here 40 is 37 ahead of 3, beyond the window.
        QTest::newRow("too far ahead") << 2
                                       << QStringLiteral("The voice recording stream skipped too far ahead "
                                                         "(expected 3, received 40; reorder window 32).");
        QTest::newRow("gap") << 3
                             << QStringLiteral(
                                    "The screen recording stream is missing chunk 7 before chunk 8.");
        QTest::newRow("invalid state") << 4 << QStringLiteral("This cloud upload was cancelled.");
        QTest::newRow("empty") << 5
                               << QStringLiteral(
                                      "The voice recording stream ended before it produced any media.");
        QTest::newRow("transport") << 6
                                   << QStringLiteral(
                                          "Cloud storage acknowledged the wrong multipart part number.");
        QTest::newRow("no media")
            << 7 << QStringLiteral("Choose at least one recording stream before starting cloud upload.");
    }

    void messages() {
        QFETCH(int, index);
        QFETCH(QString, message);
        // The list is rebuilt for every row, and its order must match the indexes 0 to 7 in
        // messages_data().
        const QList<MediaStreamingError> errors{
            MediaStreamingError::mediaWasNotSelected(MeetingMediaKind::screen),
            MediaStreamingError::duplicateSequence(MeetingMediaKind::screen, 5),
            MediaStreamingError::sequenceTooFarAhead(MeetingMediaKind::audio, 3, 40, 32),
            MediaStreamingError::sequenceGap(MeetingMediaKind::screen, 7, 8),
            MediaStreamingError::invalidState(QStringLiteral("This cloud upload was cancelled.")),
            MediaStreamingError::emptyStream(MeetingMediaKind::audio),
            MediaStreamingError::transport(
                QStringLiteral("Cloud storage acknowledged the wrong multipart part number.")),
            MediaStreamingError::noMediaSelected(),
        };
        QCOMPARE(errors.at(index).message(), message);
        // what() must carry the same text as message(), encoded as UTF-8, so code that catches a
        // plain std::exception sees the full wording.
        QCOMPARE(QString::fromUtf8(errors.at(index).what()), message);
    }

    void backpressureNamesTheThreeSizes() {
        const MediaStreamingError error = MediaStreamingError::backpressure(100663296, 98566144, 4194304);
        QCOMPARE(error.errorCase(), MediaStreamingError::Case::backpressure);
        QVERIFY(error.message().startsWith(QStringLiteral("Cloud upload could not keep up. ")));
        QVERIFY(error.message().endsWith(QStringLiteral(" safety limit.")));
        // Only fragments are matched, which leaves the exact number format open. The first size,
        // 100663296 bytes, is about 100.7 decimal megabytes but exactly 96 in binary units, so the
        // expected 100 fits decimal scaling.
        QVERIFY(error.message().contains(QStringLiteral("100")));
        QVERIFY(error.message().contains(QStringLiteral("MB")));
        // One extra byte in the last size must make the errors unequal, even though both values
        // round to 4.2 MB.
        QVERIFY(error != MediaStreamingError::backpressure(100663296, 98566144, 4194305));
    }

    void conversionKeepsOwnErrorsAndWrapsOthers() {
        const MediaStreamingError own = MediaStreamingError::sequenceGap(MeetingMediaKind::audio, 1, 4);
        // An exception that already is a MediaStreamingError comes back equal to the original,
        // keeping its case and not being wrapped as transport.
        QCOMPARE(streamingError(std::make_exception_ptr(own)), own);

        const MediaStreamingError wrapped =
            streamingError(std::make_exception_ptr(MurlaneError::requestFailed(503, QStringLiteral("busy"))));
        QCOMPARE(wrapped.errorCase(), MediaStreamingError::Case::transport);
        QCOMPARE(wrapped.message(), QStringLiteral("Request failed (503): busy"));
        // The text is identical on both sides, so this passes only if equality also considers the
        // error case.
        QVERIFY(wrapped != MediaStreamingError::invalidState(QStringLiteral("Request failed (503): busy")));
    }

    void uploadedPartDecoding() {
        // Unknown keys such as extra are ignored, and the quotation marks inside the etag are kept
        // as part of its value.
        const MediaUploadedPart part =
            MediaUploadedPart::fromJson(QJsonObject{{QStringLiteral("partNumber"), 3},
                                                    {QStringLiteral("etag"), QStringLiteral("\"e3\"")},
                                                    {QStringLiteral("extra"), true}});
        QCOMPARE(part.partNumber, 3);
        QCOMPARE(part.etag, QStringLiteral("\"e3\""));
        // Both keys are required: leaving out either etag or partNumber throws instead of falling
        // back to a default.
        QVERIFY_THROWS_EXCEPTION(JsonDecodeError,
                                 MediaUploadedPart::fromJson(QJsonObject{{QStringLiteral("partNumber"), 3}}));
        QVERIFY_THROWS_EXCEPTION(JsonDecodeError, MediaUploadedPart::fromJson(QJsonObject{
                                                      {QStringLiteral("etag"), QStringLiteral("x")}}));
    }

    void stateAndSnapshotEquality() {
        // Two failed states are equal only when their messages match, so comparing the kind of
        // state is not enough.
        QVERIFY(MediaStreamingState::failed(QStringLiteral("a")) !=
                MediaStreamingState::failed(QStringLiteral("b")));
        QVERIFY(MediaStreamingState::failed(QStringLiteral("a")) ==
                MediaStreamingState::failed(QStringLiteral("a")));
        QVERIFY(MediaStreamingState::streaming() != MediaStreamingState::finishing());
        MediaStreamingProgress a;
        a.pendingBytes = 1;
        a.uploadedBytes = 2;
        a.acceptedBytes = 3;
        a.maximumPendingBytes = 4;
        a.uploadedParts = 5;
        a.state = MediaStreamingState::streaming();
        MediaStreamingProgress b = a;
        QCOMPARE(a, b);
        // The copy differs from the original in this one counter, 6 against 5, which must be
        // enough to break equality.
        b.uploadedParts = 6;
        QVERIFY(a != b);
    }
};

// The moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file,
// so its generated code has to be compiled here, after the class definition.
MURLANE_TEST_GUILESS_MAIN(tst_MediaStreamingError)
#include "tst_MediaStreamingError.moc"
