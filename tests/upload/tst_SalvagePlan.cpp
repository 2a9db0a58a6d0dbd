#include "SuiteMain.h"
#include "upload/SalvagePlan.h"

#include <QTest>

using namespace murlane;

Q_DECLARE_METATYPE(murlane::SalvageFacts)
Q_DECLARE_METATYPE(murlane::SalvagePlan::Action)

namespace salvage_plan_test {

using Listing = SalvageFacts::Listing;
using Object = SalvageFacts::Object;
using Action = SalvagePlan::Action;

// Every row's stream is cut in parts of 100 bytes. Its initialization
// segment ends at 30; whole fragments end at 90 (1 s), 150 (2 s), 210 (3 s),
// 290 (4 s), 370 (5 s) and 450 (6 s), where the recording stopped.
constexpr qint64 partSize = 100;
const QList<SalvageFacts::FragmentEnd> recorded{{30, 0},  {90, 1},  {150, 2}, {210, 3},
                                                {290, 4}, {370, 5}, {450, 6}};

QList<SalvageFacts::FragmentEnd> endsUpTo(qint64 offset) {
    QList<SalvageFacts::FragmentEnd> ends;
    for (const SalvageFacts::FragmentEnd& end : recorded) {
        if (end.offset <= offset)
            ends.append(end);
    }
    return ends;
}

MediaUploadedPart part(int number, qint64 size = partSize) {
    return {number, QStringLiteral("\"etag-%1\"").arg(number), size};
}

// The receipt of a part, naming the last whole fragment the stream held by
// its end.
MediaUploadedPart receipt(int number) {
    MediaUploadedPart made = part(number);
    for (const SalvageFacts::FragmentEnd& end : recorded) {
        if (end.offset <= qint64(number) * partSize) {
            made.fragmentEnd = end.offset;
            made.fragmentEndSeconds = end.seconds;
        }
    }
    return made;
}

QList<MediaUploadedPart> parts(std::initializer_list<int> numbers) {
    QList<MediaUploadedPart> made;
    for (const int number : numbers)
        made.append(part(number));
    return made;
}

QList<MediaUploadedPart> receipts(std::initializer_list<int> numbers) {
    QList<MediaUploadedPart> made;
    for (const int number : numbers)
        made.append(receipt(number));
    return made;
}

// A copy that holds the stream from part file `firstPart` on, as written up
// to `verifiedEnd`, with an index (or a walk) naming the segments up to
// `indexed`: those past verifiedEnd were damaged.
SalvageFacts::Copy copy(int firstPart, qint64 verifiedEnd, qint64 indexed = 450) {
    SalvageFacts::Copy made;
    made.partSize = partSize;
    made.firstByte = qint64(firstPart - 1) * partSize;
    made.verifiedEnd = verifiedEnd;
    made.initEnd = 30;
    made.damaged = indexed > verifiedEnd;
    // What the reader gives: the ends that check out, and the last one it knew of.
    for (const SalvageFacts::FragmentEnd& end : endsUpTo(indexed)) {
        if (end.offset <= verifiedEnd || end.offset == indexed)
            made.ends.append(end);
    }
    return made;
}

SalvageFacts listedFacts(const QList<MediaUploadedPart>& listed, const QList<MediaUploadedPart>& journalled) {
    SalvageFacts facts;
    facts.listing = Listing::listed;
    facts.listed = listed;
    facts.receipts = journalled;
    facts.object = Object::absent;
    return facts;
}

SalvageFacts withCopy(SalvageFacts facts, const SalvageFacts::Copy& onDisk) {
    facts.copy = onDisk;
    return facts;
}

SalvageFacts withKept(SalvageFacts facts, int number) {
    facts.keptParts.insert(number, partSize);
    return facts;
}

// The storage can cut an object it holds in place (R2 can).
SalvageFacts cutting(SalvageFacts facts) {
    facts.canCut = true;
    return facts;
}

} // namespace salvage_plan_test

using namespace salvage_plan_test;

class tst_SalvagePlan : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decide_data() {
        QTest::addColumn<SalvageFacts>("facts");
        QTest::addColumn<Action>("action");
        // Where each part of the completed object comes from: S the
        // storage, C the copy, K the journal's kept bytes.
        QTest::addColumn<QString>("sources");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<bool>("newUpload");
        QTest::addColumn<qint64>("lostBytes");
        QTest::addColumn<double>("lostSeconds");

        SalvageFacts nothing;
        nothing.object = Object::absent;
        QTest::newRow("nothing anywhere") << nothing << Action::forget << "" << 0LL << false << 0LL << -1.0;

        // A call recorded without network: only the copy holds it.
        QTest::newRow("no upload, the whole call on disk")
            << withCopy(nothing, copy(1, 450)) << Action::complete << "CCCCC" << 450LL << true << 0LL << -1.0;
        QTest::newRow("no upload, the copy's index rebuilt from its fragments") << withCopy(nothing, [] {
            SalvageFacts::Copy walked = copy(1, 450);
            walked.partSize = 450; // one part file, its size unknown to an index
            return walked;
        }()) << Action::complete << "C" << 450LL << true << 0LL << -1.0;
        QTest::newRow("a copy of only the initialization segment")
            << withCopy(nothing, copy(1, 30, 30)) << Action::forget << "" << 0LL << false << 0LL << -1.0;
        QTest::newRow("a copy of zeros")
            << withCopy(nothing, copy(1, 0, 450)) << Action::forget << "" << 0LL << false << 450LL << 6.0;

        QTest::newRow("acknowledged parts, then the copy")
            << withCopy(listedFacts(parts({1, 2}), receipts({1, 2})), copy(2, 450)) << Action::complete
            << "SSCCC" << 450LL << false << 0LL << -1.0;
        QTest::newRow("receipts never written: the storage's listing and the copy")
            << withCopy(listedFacts(parts({1, 2}), {}), copy(2, 450)) << Action::complete << "SSCCC" << 450LL
            << false << 0LL << -1.0;
        // The copy stopped early (a full disk); a segment ends on a part
        // boundary, so the storage's parts alone end on a whole fragment.
        QTest::newRow("a whole segment ends on a part boundary") << [] {
            SalvageFacts facts = listedFacts(parts({1, 2, 3}), receipts({1, 2, 3}));
            facts.receipts[2].fragmentEnd = 300;
            facts.receipts[2].fragmentEndSeconds = 4.2;
            return withCopy(facts, copy(1, 60, 30));
        }() << Action::complete << "SSS" << 300LL << false << 0LL << -1.0;
        // The last part's receipt never reached the journal; the one before
        // knew the clean end, and its bytes were kept.
        QTest::newRow("a listed part without a receipt, cut at the clean end the journal knew")
            << withKept(listedFacts(parts({1, 2, 3}), receipts({1, 2})), 2) << Action::complete << "SK"
            << 150LL << false << 0LL << -1.0;
        QTest::newRow("a listed part without a receipt, its bytes not kept: the object is cut")
            << cutting(listedFacts(parts({1, 2, 3}), receipts({1, 2}))) << Action::complete << "SS" << 150LL
            << false << 0LL << -1.0;
        QTest::newRow("the journal's receipts only: cut at the last whole fragment")
            << withKept(listedFacts(parts({1, 2, 3, 4}), receipts({1, 2, 3, 4})), 4) << Action::complete
            << "SSSK" << 370LL << false << 0LL << -1.0;
        QTest::newRow("receipts of an older version name no fragment") << [] {
            SalvageFacts facts = listedFacts(parts({1, 2}), parts({1, 2}));
            facts.listed.last().size = 40;
            return facts;
        }() << Action::complete << "SS" << 140LL << false << 0LL << -1.0;

        // What the storage says cannot be trusted: nothing is touched.
        SalvageFacts unreadable = withCopy(listedFacts({}, receipts({1, 2})), copy(2, 450));
        unreadable.listing = Listing::unreadable;
        QTest::newRow("a listing that is no listing")
            << unreadable << Action::wait << "" << 0LL << false << 0LL << -1.0;
        QTest::newRow("a part listed twice") << listedFacts({part(1), part(1), part(2)}, receipts({1, 2}))
                                             << Action::wait << "" << 0LL << false << 0LL << -1.0;
        QTest::newRow("a listed size beyond any part")
            << listedFacts({part(1), part(2, qint64(1) << 62)}, receipts({1})) << Action::wait << "" << 0LL
            << false << 0LL << -1.0;
        QTest::newRow("a listed part number beyond 10,000")
            << listedFacts({part(1), part(10001)}, receipts({1})) << Action::wait << "" << 0LL << false << 0LL
            << -1.0;

        // A part missing from the storage.
        QTest::newRow("a gap the copy fills")
            << withCopy(listedFacts(parts({1, 3, 4}), receipts({1, 3, 4})), copy(2, 450)) << Action::complete
            << "SCSSC" << 450LL << false << 0LL << -1.0;
        QTest::newRow("a gap nothing fills: the upload and the copy wait")
            << withCopy(listedFacts(parts({1, 3, 4}), receipts({1, 3, 4})), copy(4, 450)) << Action::wait
            << "" << 0LL << false << 0LL << -1.0;
        QTest::newRow("a gap: the object is cut at the last whole fragment before it")
            << cutting(withCopy(listedFacts(parts({1, 3, 4}), receipts({1, 3, 4})), copy(4, 450)))
            << Action::complete << "S" << 90LL << false << 360LL << 5.0;
        QTest::newRow("a gap: completed up to it, the rest named")
            << withKept(withCopy(listedFacts(parts({1, 3, 4}), receipts({1, 3, 4})), copy(4, 450)), 1)
            << Action::complete << "K" << 90LL << false << 360LL << 5.0;

        QTest::newRow("receipts of an older version, every part whole")
            << listedFacts(parts({1, 2}), parts({1, 2})) << Action::complete << "SS" << 200LL << false << 0LL
            << -1.0;

        // A damaged copy costs what follows the damage, and says so.
        QTest::newRow("a copy damaged after the acknowledged parts")
            << withCopy(listedFacts(parts({1, 2}), receipts({1, 2})), copy(2, 250, 450)) << Action::complete
            << "SSC" << 210LL << false << 240LL << 3.0;
        QTest::newRow("a part file cut short") << withCopy(nothing, copy(1, 128, 450)) << Action::complete
                                               << "C" << 90LL << true << 360LL << 5.0;
        SalvageFacts forgotten = listedFacts({}, receipts({1, 2}));
        forgotten.listing = Listing::gone;
        QTest::newRow("a lost index walked past a damaged fragment")
            << withCopy(nothing, copy(1, 150, 370)) << Action::complete << "CC" << 150LL << true << 220LL
            << 3.0;
        QTest::newRow("the storage forgot the upload; the copy holds only its end")
            << withCopy(forgotten, copy(2, 450)) << Action::forget << "" << 0LL << false << 450LL << 6.0;

        // Murlane Cloud cannot list parts: the receipts are all that is known.
        SalvageFacts managed;
        managed.listing = Listing::unlisted;
        QTest::newRow("Murlane Cloud, no receipt, no copy")
            << managed << Action::wait << "" << 0LL << false << 0LL << -1.0;
        QTest::newRow("Murlane Cloud, receipts and the copy")
            << withCopy(
                   [&] {
                       SalvageFacts facts = managed;
                       facts.receipts = receipts({1, 2});
                       return facts;
                   }(),
                   copy(2, 450))
            << Action::complete << "SSCCC" << 450LL << false << 0LL << -1.0;
        QTest::newRow("Murlane Cloud, no receipt, the whole call on disk")
            << withCopy(managed, copy(1, 450)) << Action::complete << "CCCCC" << 450LL << false << 0LL
            << -1.0;

        // Completed before the crash.
        SalvageFacts complete = listedFacts({}, {});
        complete.listing = Listing::gone;
        complete.object = Object::present;
        complete.objectSize = 450;
        QTest::newRow("an object completed before the crash, without receipts")
            << complete << Action::keepObject << "" << 450LL << false << 0LL << -1.0;
        SalvageFacts marked = complete;
        marked.completedRow = true;
        QTest::newRow("a completed row whose object is there")
            << marked << Action::keepObject << "" << 450LL << false << 0LL << -1.0;
        marked.object = Object::absent;
        QTest::newRow("a completed row whose object is gone")
            << marked << Action::forget << "" << 0LL << false << 0LL << -1.0;
    }

    // One decision, from whatever was read: what is kept and sent, and
    // what it cost.
    void decide() {
        QFETCH(SalvageFacts, facts);
        QFETCH(Action, action);
        QFETCH(QString, sources);
        QFETCH(qint64, end);
        QFETCH(bool, newUpload);
        QFETCH(qint64, lostBytes);
        QFETCH(double, lostSeconds);

        const SalvagePlan plan = SalvagePlan::decide(facts);
        QCOMPARE(plan.action, action);
        QString from;
        qint64 covered = 0;
        for (const SalvagePlan::Part& planned : plan.parts) {
            from += planned.source == SalvagePlan::Source::storage ? QLatin1Char('S')
                    : planned.source == SalvagePlan::Source::copy  ? QLatin1Char('C')
                                                                   : QLatin1Char('K');
            // The parts follow each other without a gap or an overlap.
            QCOMPARE(planned.from, covered);
            QCOMPARE(planned.number, int(covered / plan.partSize) + 1);
            covered += planned.size;
        }
        QCOMPARE(from, sources);
        if (action == Action::complete) {
            // What the completion holds, cut to the end where the storage cuts it.
            QCOMPARE(covered, plan.completedEnd);
            QCOMPARE(plan.cut, covered > end);
            QVERIFY(plan.cut ? facts.canCut : covered == end);
        }
        if (action == Action::complete || action == Action::keepObject)
            QCOMPARE(plan.end, end);
        QCOMPARE(plan.newUpload, newUpload);
        QCOMPARE(plan.loss ? plan.loss->bytes : 0, lostBytes);
        const double seconds = plan.loss ? plan.loss->seconds : -1;
        QVERIFY2(qAbs(seconds - lostSeconds) < 0.01,
                 qPrintable(QStringLiteral("%1 s lost, %2 s expected").arg(seconds).arg(lostSeconds)));
    }

    void lossIsToldInTheUsersWords_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("estimated");
        QTest::addColumn<QString>("text");
        QTest::newRow("seconds") << int(MeetingMediaKind::screen) << 4000LL << 9.5 << false
                                 << "the last 9.5 s of the screen recording";
        QTest::newRow("reckoned") << int(MeetingMediaKind::audio) << 4000LL << 12.04 << true
                                  << "about the last 12.0 s of the audio recording";
        QTest::newRow("bytes only") << int(MeetingMediaKind::screen) << 3LL * 1024 * 1024 << -1.0 << false
                                    << "the last 3.00 MiB of the screen recording";
    }

    void lossIsToldInTheUsersWords() {
        QFETCH(int, kind);
        QFETCH(qint64, bytes);
        QFETCH(double, seconds);
        QFETCH(bool, estimated);
        QFETCH(QString, text);
        SalvagePlan::Loss loss;
        loss.bytes = bytes;
        loss.seconds = seconds;
        loss.estimated = estimated;
        QCOMPARE(SalvagePlan::lossText(MeetingMediaKind(kind), loss), text);
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_SalvagePlan)
#include "tst_SalvagePlan.moc"
