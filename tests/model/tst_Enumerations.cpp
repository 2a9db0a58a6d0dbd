// The persisted enumerations' meta-object names are their stored strings,
// case for case, so what QML and the log show is what the files hold.

#include "SuiteMain.h"
#include "model/MeetingMediaKind.h"
#include "model/MeetingSaveStage.h"
#include "model/MeetingSaveStatus.h"
#include "model/StorageMode.h"
#include "model/WebhookDeliveryStatus.h"

#include <QMetaEnum>
#include <QTest>

using namespace murlane;

namespace {

// Lists the keys in declaration order. The enum has to be registered with the meta-object system
// for fromType to compile.
template <typename E> QStringList metaNames() {
    const QMetaEnum meta = QMetaEnum::fromType<E>();
    QStringList names;
    for (int index = 0; index < meta.keyCount(); ++index)
        names.append(QString::fromLatin1(meta.key(index)));
    return names;
}

// Reads the table that pairs each enumerator with its stored string, keeping the table's order so
// that it can be compared with metaNames() entry by entry.
template <typename E> QStringList storedNames() {
    QStringList names;
    for (const auto& entry : RawValueTable<E>::entries)
        names.append(QString::fromLatin1(entry.second));
    return names;
}

// Equal names alone would not notice two strings swapped between enumerators, so each stored
// string is looked up and its number compared with the enumerator beside it. An unknown string
// gives -1 from keyToValue.
template <typename E> bool valuesMatch() {
    const QMetaEnum meta = QMetaEnum::fromType<E>();
    for (const auto& entry : RawValueTable<E>::entries) {
        if (meta.keyToValue(entry.second) != int(entry.first))
            return false;
    }
    return true;
}

} // namespace

class tst_Enumerations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void namesAreTheStoredStrings_data() {
        QTest::addColumn<QStringList>("meta");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<bool>("valuesMatch");
        // Both lists are built here, while the data is set up. A further persisted enumeration is
        // covered only once it gets a row of its own.
        QTest::newRow("StorageMode") << metaNames<StorageMode>() << storedNames<StorageMode>()
                                     << valuesMatch<StorageMode>();
        QTest::newRow("MeetingMediaKind") << metaNames<MeetingMediaKind>() << storedNames<MeetingMediaKind>()
                                          << valuesMatch<MeetingMediaKind>();
        QTest::newRow("MeetingSaveStatus")
            << metaNames<MeetingSaveStatus>() << storedNames<MeetingSaveStatus>()
            << valuesMatch<MeetingSaveStatus>();
        QTest::newRow("MeetingSaveStage") << metaNames<MeetingSaveStage>() << storedNames<MeetingSaveStage>()
                                          << valuesMatch<MeetingSaveStage>();
        QTest::newRow("WebhookDeliveryStatus")
            << metaNames<WebhookDeliveryStatus>() << storedNames<WebhookDeliveryStatus>()
            << valuesMatch<WebhookDeliveryStatus>();
    }

    void namesAreTheStoredStrings() {
        QFETCH(QStringList, meta);
        QFETCH(QStringList, stored);
        // This local hides the template of the same name; it holds the result already worked out
        // for the row.
        QFETCH(bool, valuesMatch);
        // Compares length, order and letter case, so an enumerator added without a table entry
        // fails here.
        QCOMPARE(meta, stored);
        QVERIFY(valuesMatch);
    }

    void variantsCarryTheName() {
        // toString() finds the name through the enum's meta-object data; without that registration
        // it would not give the enumerator's name.
        QCOMPARE(QVariant::fromValue(StorageMode::ownR2).toString(), QStringLiteral("ownR2"));
        QCOMPARE(QVariant::fromValue(MeetingSaveStage::storingMetadata).toString(),
                 QStringLiteral("storingMetadata"));
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_Enumerations)
#include "tst_Enumerations.moc"
