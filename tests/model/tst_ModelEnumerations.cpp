/*
 * Checks the name tables behind five model enumerations: conversion between a case and its raw
 * string in both directions, listing order, identifier and hash. checkTable walks a whole table,
 * while the data-driven slots probe near-miss spellings of a single name, each taking its rows
 * from the slot with the matching _data suffix. The expected names are written out as literals
 * instead of being read from the tables, so changing a string in a table fails here. The slots
 * share no state and can run in any order.
 */
#include "SuiteMain.h"
#include "model/MeetingMediaKind.h"
#include "model/MeetingSaveStage.h"
#include "model/MeetingSaveStatus.h"
#include "model/StorageMode.h"
#include "model/WebhookDeliveryStatus.h"

#include <QSet>
#include <QTest>

using namespace murlane;

namespace {

// Every case of E survives rawValue -> fromRawValue, and the names are the
// expected ones in case order.
template <RawValueEnum E> void checkTable(const QStringList& expectedNames) {
    // Names are gathered during the walk and compared once at the end, so a missing, extra or
    // moved entry shows up as well as a misspelt one.
    QStringList names;
    for (const auto& entry : RawValueTable<E>::entries) {
        const QString name = rawValue(entry.first);
        names.append(name);
        // Comparing whole optionals lets an unknown name fail as an empty value without being
        // dereferenced. Two entries sharing a name also fail, because one string can convert back
        // to only one of them.
        QCOMPARE(fromRawValue<E>(name), std::optional<E>(entry.first));
    }
    // Order matters: a table listing "saved" before "processing" passes each round trip above but
    // fails here.
    QCOMPARE(names, expectedNames);
}

} // namespace

class TestModelEnumerations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A case added to one of these tables needs its name added here at the same position.
    void namesRoundTrip() {
        checkTable<StorageMode>({"managed", "ownR2"});
        checkTable<MeetingSaveStatus>({"processing", "saved", "failed"});
        checkTable<MeetingSaveStage>({"finalizing", "transcribing", "analyzing", "storingMetadata",
                                      "uploadingMedia", "deliveringWebhook", "cleaningUp", "complete"});
        checkTable<WebhookDeliveryStatus>({"pending", "delivered", "failed"});
        checkTable<MeetingMediaKind>({"screen", "audio"});
    }

    void storageModeFromRawValue_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("matches");
        // This is the only spelling that may match; the rows below differ by case, a trailing
        // space or an underscore, so conversion may neither fold case nor trim.
        QTest::newRow("exact") << "ownR2" << true;
        QTest::newRow("lower case") << "ownr2" << false;
        QTest::newRow("upper case") << "OWNR2" << false;
        QTest::newRow("capitalised") << "OwnR2" << false;
        QTest::newRow("trailing space") << "ownR2 " << false;
        QTest::newRow("snake case") << "own_r2" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("other case's name") << "Managed" << false;
    }
    void storageModeFromRawValue() {
        QFETCH(QString, raw);
        QFETCH(bool, matches);
        const std::optional<StorageMode> mode = fromRawValue<StorageMode>(raw);
        QCOMPARE(mode.has_value(), matches);
        // A mismatch in has_value() has already left the slot, so the optional is dereferenced
        // only when it holds a value.
        if (matches)
            QCOMPARE(*mode, StorageMode::ownR2);
    }

    void saveStageNames_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("matches");
        QTest::newRow("uploadingMedia") << "uploadingMedia" << true;
        // A leading part of a valid name is not enough; the whole string has to match.
        QTest::newRow("uploading") << "uploading" << false;
        QTest::newRow("UploadingMedia") << "UploadingMedia" << false;
    }
    void saveStageNames() {
        QFETCH(QString, raw);
        QFETCH(bool, matches);
        const std::optional<MeetingSaveStage> stage = fromRawValue<MeetingSaveStage>(raw);
        QCOMPARE(stage.has_value(), matches);
        if (matches)
            QCOMPARE(*stage, MeetingSaveStage::uploadingMedia);
    }

    void allCasesInOrder() {
        // The extra parentheses keep the preprocessor from splitting the braced list at its
        // commas.
        QCOMPARE(allCases<StorageMode>(), (QList<StorageMode>{StorageMode::managed, StorageMode::ownR2}));
        QCOMPARE(allCases<MeetingMediaKind>(),
                 (QList<MeetingMediaKind>{MeetingMediaKind::screen, MeetingMediaKind::audio}));
    }

    void identityIsRawValue() {
        QCOMPARE(id(MeetingMediaKind::audio), QStringLiteral("audio"));
        QCOMPARE(id(StorageMode::managed), QStringLiteral("managed"));
    }

    void hashFollowsRawValue() {
        // The same seed goes to both sides, so the enumeration's hash must pass the seed on and
        // not just hash the name.
        QCOMPARE(qHash(StorageMode::ownR2, 7), qHash(QStringLiteral("ownR2"), 7));
        QCOMPARE(qHash(MeetingSaveStage::cleaningUp, 0), qHash(QStringLiteral("cleaningUp"), 0));
        // Cases with the same name in two enumerations hash alike too.
        QCOMPARE(qHash(MeetingSaveStatus::failed, 3), qHash(WebhookDeliveryStatus::failed, 3));

        // The repeated audio has to collapse, leaving two elements from three, which takes
        // equality as well as a matching hash.
        QSet<MeetingMediaKind> kinds{MeetingMediaKind::audio, MeetingMediaKind::screen,
                                     MeetingMediaKind::audio};
        QCOMPARE(kinds.size(), 2);
        QVERIFY(kinds.contains(MeetingMediaKind::audio));
    }
};

MURLANE_TEST_GUILESS_MAIN(TestModelEnumerations)
#include "tst_ModelEnumerations.moc"
