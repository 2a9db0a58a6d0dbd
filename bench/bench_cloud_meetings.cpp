// Loads a meetings folder of 10,000 meeting files and searches the library,
// beside a plain baseline measured in the same run: reading the same files and
// parsing each with one QJsonDocument::fromJson. Prints the figures; the goals
// (load within 1.5x of the baseline, a search under 20 ms median) are for the
// reader to compare, not asserted.

#include "SampleMeetings.h"
#include "cloud/library/LibrarySearch.h"
#include "cloud/library/LocalMeetingsStore.h"
#include "cloud/library/MeetingFileCoder.h"
#include "cloud/library/MeetingLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace murlane;

namespace {

constexpr int meetingCount = 10'000;
// An odd count, so the median is a sample that was really taken: with 7 rounds it is index 3 of
// the sorted times, and with the 21 runs of a search it is index 10.
constexpr int rounds = 7;

// The texts are drawn from the caller's generator, which moves on with each draw, so what a
// meeting holds depends on the meetings made before it and on the order of these lines.
MeetingRecord makeMeeting(QRandomGenerator& random, int index) {
    MeetingRecord record = bench::savedMeeting(random, index, StorageMode::managed);
    record.insights.aiNotes = QStringLiteral("## Notes\n- ") + bench::sentence(random, 80);
    record.insights.decisions = {bench::sentence(random, 6)};
    record.hasScreenRecording = true;
    record.hasAudioRecording = true;
    record.screenFileExtension = QStringLiteral("mp4");
    record.audioFileExtension = QStringLiteral("m4a");
    record.saveStage = MeetingSaveStage::complete;
    return record;
}

// Sorts its own copy, so the caller's samples stay in the order they were taken. An even count
// gives the upper of the two middle values, and an empty list makes at() throw.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Runs the work once. Its results leave through what the lambda captures, and whatever the lambda
// holds locally is also freed before the clock is read.
template <typename Work> double millisecondsOf(Work&& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    // A fixed seed gives the same sequence of draws in every run, which keeps figures from
    // separate runs comparable.
    QRandomGenerator random(20240501);
    qint64 totalBytes = 0;
    for (int index = 0; index < meetingCount; ++index) {
        const MeetingRecord meeting = makeMeeting(random, index);
        // The file is closed at the end of each pass, which flushes it, so the whole folder is
        // written before anything is read back.
        QFile file(QDir(folder.path()).filePath(*MeetingFileCoder::meetingFileName(meeting.id)));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        totalBytes += file.write(MeetingFileCoder::encode(meeting));
    }
    // Listed once, outside the timing: the two loops over names don't pay for listing the folder,
    // while readAll is handed just the folder's path.
    const QStringList names = QDir(folder.path()).entryList(QDir::Files, QDir::Name);
    std::printf("%d meeting files, %.1f MB, %d worker threads\n", int(names.size()), double(totalBytes) / 1e6,
                QThreadPool::globalInstance()->maxThreadCount());

    const LocalMeetingsStore store(folder.path());
    std::vector<double> baseline, load, sequentialLoad;
    QList<MeetingRecord> library;
    // The three measurements take turns within a round, so a slow spell of the machine falls on
    // all of them rather than on one, and the median then drops the odd bad round.
    for (int round = 0; round < rounds; ++round) {
        baseline.push_back(millisecondsOf([&] {
            qsizetype objects = 0;
            for (const QString& name : names) {
                QFile file(QDir(folder.path()).filePath(name));
                if (file.open(QIODevice::ReadOnly) && QJsonDocument::fromJson(file.readAll()).isObject())
                    ++objects;
            }
            // A file that failed to open or parse would make the baseline look faster than it is,
            // so a short count ends the program instead of giving a figure.
            if (objects != meetingCount)
                std::abort();
        }));
        load.push_back(millisecondsOf([&] {
            // Each round replaces the list, and the one left by the last round is what the size
            // check, the index and the searches below use.
            library = store.readAll(StorageMode::managed);
            MeetingLibrary::sortIntoLibraryOrder(library);
        }));
        // The same sort as in the load above, but with the files read one after another on this
        // thread, so the gap between the two figures shows what the workers bring.
        sequentialLoad.push_back(millisecondsOf([&] {
            QList<MeetingRecord> meetings;
            for (const QString& name : names) {
                if (auto record = LocalMeetingsStore::readFile(QDir(folder.path()).filePath(name),
                                                               StorageMode::managed))
                    meetings.append(*record);
            }
            MeetingLibrary::sortIntoLibraryOrder(meetings);
        }));
    }
    if (library.size() != meetingCount)
        return 1;

    std::printf("baseline (read + QJsonDocument::fromJson, one thread): median %8.1f ms\n", median(baseline));
    // The ratio is taken between the two medians, not round by round: a load of 150 ms against a
    // baseline of 100 ms prints 1.50x.
    std::printf("load (read + decode records + sort, on workers):      median %8.1f ms  (%.2fx baseline)\n",
                median(load), median(load) / median(baseline));
    std::printf("load on one thread (for comparison):                  median %8.1f ms  (%.2fx baseline)\n",
                median(sequentialLoad), median(sequentialLoad) / median(baseline));

    const struct {
        const char* label;
        QString text;
    } searches[] = {
        {"no match (full scan)", QStringLiteral("kubernetes")},
        {"title word", QStringLiteral("Weekly sync 9999")},
        {"common word", QStringLiteral("ROADMAP")},
    };
    LibrarySearch index;
    std::vector<double> indexTimes;
    for (int round = 0; round < rounds; ++round)
        indexTimes.push_back(millisecondsOf([&] { index = LibrarySearch(library); }));
    std::printf("search index built from the list (once per change):  median %8.1f ms\n", median(indexTimes));
    for (const auto& search : searches) {
        std::vector<double> times;
        qsizetype hits = 0;
        // Assigned, not summed, so the printed hits are those of a single search, and the reader
        // can check them against the label.
        for (int round = 0; round < rounds * 3; ++round)
            times.push_back(millisecondsOf([&] { hits = index.filter(search.text).size(); }));
        std::printf("search %-22s over %d: median %6.2f ms, %lld hits (goal: under 20 ms)\n", search.label,
                    meetingCount, median(times), qlonglong(hits));
    }
    return 0;
}
