// Encoding and decoding of meeting records as the meeting files hold them
// (pretty-printed, keys sorted), 10,000 at a time; items_per_second is
// records per second.
#include "model/JsonCoding.h"
#include "model/MeetingRecord.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace murlane;

namespace {

// Sets both the length of the lists and the items reported for an iteration, so the two can't
// drift apart.
constexpr int recordCount = 10000;

// Everything but the random id follows from the index. Index 601 starts 601 hours after the first,
// on 26 January at 10:00 UTC, lasts 1801 s, has no screen recording (odd) and is managed (601 % 3
// is 1).
MeetingRecord sampleRecord(int index) {
    // Widened before the multiplication, since an int would overflow past index 596,523.
    const QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC).addSecs(qint64(index) * 3600);
    MeetingRecord record{
        .id = QUuid::createUuid(),
        .startedAt = start,
        .endedAt = start.addSecs(1800 + index % 600),
        .durationSeconds = 1800 + index % 600,
        .callApp = QStringLiteral("Google Chrome"),
        .callTitle = QStringLiteral("Weekly sync %1").arg(index),
        .transcript = QStringLiteral("Speaker A: Let's look at the numbers for this week.\n").repeated(20),
        .hasScreenRecording = index % 2 == 0,
        .hasAudioRecording = true,
        .screenFileExtension = QStringLiteral("mp4"),
        .audioFileExtension = QStringLiteral("m4a"),
        .storageMode = index % 3 == 0 ? StorageMode::ownR2 : StorageMode::managed,
        .saveStatus = MeetingSaveStatus::saved,
        .saveStage = MeetingSaveStage::complete,
        .webhookDeliveryStatus = WebhookDeliveryStatus::delivered,
        .createdAt = start,
        .updatedAt = start.addSecs(2400),
    };
    record.insights.title = QStringLiteral("Planning %1").arg(index);
    record.insights.summary = QStringLiteral("The team reviewed the plan and agreed on the next release.");
    record.insights.aiNotes = QStringLiteral("## Notes\n- Budget approved\n- Hiring continues\n").repeated(4);
    record.insights.participants = {"Ana", "Bjørn", "Chen", "Dara"};
    record.insights.decisions = {"Ship on Friday", "Keep the old API for a month"};
    // One item with a due date and one without, so both states of the optional are encoded and
    // decoded.
    record.insights.actionItems = {
        MeetingActionItem{.owner = "Ana", .task = "Send the budget", .dueDate = "Friday"},
        MeetingActionItem{.owner = "Chen", .task = "Review the draft", .dueDate = std::nullopt},
    };
    return record;
}

// Built on the first call and shared from then on. The benchmarks call it, directly or through
// encodedRecords(), before their timed loop, so the building is not measured.
const std::vector<MeetingRecord>& records() {
    static const std::vector<MeetingRecord> all = [] {
        std::vector<MeetingRecord> list;
        list.reserve(recordCount);
        for (int i = 0; i < recordCount; ++i)
            list.push_back(sampleRecord(i));
        return list;
    }();
    return all;
}

// Uses the same call that encodeRecords measures, so the decoder is fed exactly the form the
// encoder writes.
const std::vector<QByteArray>& encodedRecords() {
    static const std::vector<QByteArray> all = [] {
        std::vector<QByteArray> list;
        list.reserve(recordCount);
        for (const MeetingRecord& record : records())
            list.push_back(json::prettyBytes(record.toJson()));
        return list;
    }();
    return all;
}

void encodeRecords(benchmark::State& state) {
    const auto& input = records();
    qint64 bytes = 0;
    for (auto _ : state) {
        for (const MeetingRecord& record : input) {
            const QByteArray encoded = json::prettyBytes(record.toJson());
            bytes += encoded.size();
            // Without this the compiler could treat the encoded bytes as unused and drop work that
            // is meant to be timed.
            benchmark::DoNotOptimize(encoded.constData());
        }
    }
    // One iteration goes through the whole list, so 3 iterations count as 30,000 records. The
    // bytes were already summed across iterations and are passed on as they are.
    state.SetItemsProcessed(state.iterations() * recordCount);
    state.SetBytesProcessed(bytes);
}

void decodeRecords(benchmark::State& state) {
    const auto& input = encodedRecords();
    qint64 bytes = 0;
    for (auto _ : state) {
        for (const QByteArray& encoded : input) {
            const MeetingRecord record = MeetingRecord::fromJson(json::objectFromBytes(encoded));
            bytes += encoded.size();
            // Handing over one field is enough to keep the record in use. The record is destroyed
            // inside the loop, so freeing it is part of the measured time.
            benchmark::DoNotOptimize(record.durationSeconds);
        }
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
    state.SetBytesProcessed(bytes);
}

} // namespace

BENCHMARK(encodeRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeRecords)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
