// Starts the real program on a fresh data folder holding 10,000 stored
// meetings, with setup complete, and prints: the time until it is ready (tray
// icon shown and the control window drawn), its resident memory after 10 s
// idle, and the CPU it uses over 60 s idle, with the threads that used it and
// how often they woke, each figure with the load average beside it. The goals
// (ready under 700 ms, under 120 MiB, or 90 MiB with 10 meetings, idle CPU
// under 0.5% of one core) are for the reader to compare; nothing is asserted.
//
// Run it inside the test environment, which gives it a display, a session bus
// with a keyring and a sound server:
//   tests/env/run-with-env build/release/bench/bench_app_startup [meetings] [idle seconds]
// A tray host (trayer) is started when one is installed; without one the
// program keeps its control window on screen instead, and the figure says so.
#include "SampleMeetings.h"
#include "cloud/library/LocalMeetingsStore.h"
#include "core/AppPaths.h"
#include "core/KeychainStore.h"
#include "core/UserDefaults.h"
#include "ui/components/SetupGate.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace murlane;

namespace {

constexpr double readyGoalMs = 700;
// At rest with a large library, and with a small one (the program's base).
constexpr double residentGoalMiB = 120;
constexpr double baseResidentGoalMiB = 90;
constexpr int baseMeetingCount = 10;
constexpr double idleCpuGoalPercent = 0.5;
constexpr int memorySettleSeconds = 10;

// Meetings as the store writes them: one JSON file per meeting, a full
// transcript and notes, a year and more of hourly calls.
bool writeMeetings(const QString& meetingsFolder, int count) {
    if (!QDir().mkpath(meetingsFolder))
        return false;
    const LocalMeetingsStore store(meetingsFolder);
    QRandomGenerator random(7);
    for (int index = 0; index < count; ++index) {
        const MeetingRecord record = bench::savedMeeting(random, index);
        try {
            store.write(record);
        } catch (const std::exception& error) {
            std::printf("%s\n", error.what());
            return false;
        }
    }
    return true;
}

void completeSetup(const QString& settingsFile) {
    UserDefaults defaults(settingsFile);
    defaults.setBool(onboardingCompletedKey, true);
    defaults.setBool(QStringLiteral("AssemblyAIKeyVerified"), true);
    defaults.setBool(QStringLiteral("OpenAIKeyVerified"), true);
    defaults.setBool(QStringLiteral("CallDetectionEnabled"), true);
    defaults.setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
    defaults.setString(QStringLiteral("R2AccountID"), QStringLiteral("0123456789abcdef0123456789abcdef"));
    defaults.setString(QStringLiteral("R2Bucket"), QStringLiteral("meetings"));
    KeychainStore secrets;
    secrets.write(QStringLiteral("bench-assemblyai-key"), SecretAccount::assemblyAIKey);
    secrets.write(QStringLiteral("bench-openai-key"), SecretAccount::openAIKey);
    secrets.write(QStringLiteral("bench-access-key"), SecretAccount::r2AccessKeyID);
    secrets.write(QStringLiteral("bench-secret-key"), SecretAccount::r2SecretAccessKey);
}

// The fields of a /proc stat line after the command name, which may itself
// hold spaces and parentheses.
QList<QByteArray> statFields(const QString& path, QByteArray* name = nullptr) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = file.readAll();
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return {};
    if (name)
        *name = line.mid(open + 1, close - open - 1);
    // Field 3 of proc(5) (the state) is the first one here.
    return line.mid(close + 2).split(' ');
}

// CPU time in clock ticks: user and system, with the children waited for.
qint64 processTicks(qint64 pid) {
    const QList<QByteArray> fields = statFields(QStringLiteral("/proc/%1/stat").arg(pid));
    if (fields.size() < 15)
        return 0;
    // utime, stime, cutime, cstime are fields 14 to 17 of proc(5).
    return fields[11].toLongLong() + fields[12].toLongLong() + fields[13].toLongLong() +
           fields[14].toLongLong();
}

QByteArray statusValue(const QString& path, const QByteArray& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed();
    }
    return {};
}

double residentMiB(qint64 pid) {
    return statusValue(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS").split(' ').value(0).toDouble() /
           1024.0;
}

struct ThreadSample {
    QByteArray name;
    qint64 ticks = 0;
    qint64 switches = 0;
};

std::map<qint64, ThreadSample> threadSamples(qint64 pid) {
    std::map<qint64, ThreadSample> samples;
    const QString taskFolder = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(taskFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadSample sample;
        const QList<QByteArray> fields =
            statFields(taskFolder + u'/' + tid + QStringLiteral("/stat"), &sample.name);
        if (fields.size() < 13)
            continue;
        sample.ticks = fields[11].toLongLong() + fields[12].toLongLong();
        // Only the times it gave the processor up itself: a thread pre-empted
        // by other load did not wake.
        sample.switches =
            statusValue(taskFolder + u'/' + tid + QStringLiteral("/status"), "voluntary_ctxt_switches")
                .toLongLong();
        samples[tid.toLongLong()] = sample;
    }
    return samples;
}

// Every thread the program had while it was looked at, those that ended
// included: the kernel keeps a thread's counts only while it lives (the
// process's own status file gives its first thread's alone), so the threads
// are looked at often and an ended one keeps what it was last seen with.
class ThreadLog {
public:
    explicit ThreadLog(qint64 pid)
        : m_pid(pid) {}
    // Returns the number of this look.
    int look() {
        ++m_looks;
        for (const auto& [tid, sample] : threadSamples(m_pid))
            m_seen[tid] = {sample, m_looks};
        return m_looks;
    }
    // Each thread as last seen, with the number of the look that last saw it.
    const std::map<qint64, std::pair<ThreadSample, int>>& seen() const { return m_seen; }
    qint64 switches() const {
        qint64 sum = 0;
        for (const auto& [tid, sample] : m_seen)
            sum += sample.first.switches;
        return sum;
    }

private:
    qint64 m_pid;
    int m_looks = 0;
    std::map<qint64, std::pair<ThreadSample, int>> m_seen;
};

// Voluntary switches of this process's children that have been waited for.
qint64 childrenSwitches() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_nvcsw;
}

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char** argv) {
    // The bench's own connection to the display only asks whether a tray host
    // is there.
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int meetingCount = arguments.size() > 1 ? arguments.at(1).toInt() : 10'000;
    const int idleSeconds = arguments.size() > 2 ? arguments.at(2).toInt() : 60;
    const QString program = qEnvironmentVariable("MURLANE_PROGRAM", QStringLiteral(MURLANE_PROGRAM));

    // A fresh home for the program: its settings, data and caches.
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral("config"));
    const QString data = home.filePath(QStringLiteral("data"));
    const QString cache = home.filePath(QStringLiteral("cache"));
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    qputenv("XDG_DATA_HOME", data.toLocal8Bit());
    qputenv("XDG_CACHE_HOME", cache.toLocal8Bit());
    const QString support = AppPaths::supportFolder();
    QElapsedTimer writing;
    writing.start();
    if (!writeMeetings(support + QStringLiteral("/Meetings"), meetingCount)) {
        std::printf("could not write the meetings under %s\n", qPrintable(support));
        return 1;
    }
    std::printf("data folder: %d meetings written in %.1f s\n", meetingCount,
                double(writing.elapsed()) / 1000);
    completeSetup(UserDefaults::standardFilePath());

    QProcess trayHost;
    if (!QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
        trayHost.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"),
                                                  QStringLiteral("--align"), QStringLiteral("right")});
        trayHost.waitForStarted(10000);
        QElapsedTimer waiting;
        waiting.start();
        while (!QSystemTrayIcon::isSystemTrayAvailable() && waiting.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const bool trayHosted = QSystemTrayIcon::isSystemTrayAvailable();
    std::printf("tray host: %s\n",
                trayHosted ? "trayer" : "none (the control window stays on screen instead)");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The program picks its own scene graph (and probes OpenGL for it) as on
    // a user's machine; that choice is part of what start-up costs.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("murlane.app.startup=true\nmurlane.ui.scenegraph=true"));
    // A build with test hooks asks only loopback, where nothing listens: the
    // launch update check fails at once and no request leaves the machine.
    environment.insert(QStringLiteral("MURLANE_TEST_UPDATE_FEED_URL"),
                       QStringLiteral("https://127.0.0.1:9/feed"));
    environment.insert(QStringLiteral("MURLANE_TEST_RELEASE_API_URL"),
                       QStringLiteral("https://127.0.0.1:9/latest"));
    environment.insert(QStringLiteral("MURLANE_TEST_ASSEMBLYAI_URL"), QStringLiteral("https://127.0.0.1:9/"));
    environment.insert(QStringLiteral("MURLANE_TEST_OPENAI_URL"), QStringLiteral("https://127.0.0.1:9/"));
    environment.insert(QStringLiteral("MURLANE_TEST_R2_ENDPOINT"), QStringLiteral("http://127.0.0.1:9"));

    const qint64 switchesBeforeLaunch = childrenSwitches();
    QProcess murlane;
    murlane.setProcessEnvironment(environment);
    murlane.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QElapsedTimer launch;
    launch.start();
    murlane.start(program, {});
    if (!murlane.waitForStarted(10000)) {
        std::printf("%s did not start: %s\n", qPrintable(program), qPrintable(murlane.errorString()));
        return 1;
    }
    const qint64 pid = murlane.processId();
    ThreadLog threadLog(pid);
    const QRegularExpression readyLine(QStringLiteral("ready after (\\d+) ms"));
    QRegularExpressionMatch ready;
    double launchToReadyMs = 0;
    while (!ready.hasMatch() && murlane.state() == QProcess::Running && launch.elapsed() < 60000) {
        murlane.waitForReadyRead(20);
        threadLog.look();
        output += murlane.readAll();
        ready = readyLine.match(QString::fromLocal8Bit(output));
        launchToReadyMs = double(launch.nsecsElapsed()) / 1e6;
    }
    if (!ready.hasMatch()) {
        std::printf("the program never said it was ready; its output:\n%s\n", output.constData());
        return 1;
    }
    const double readyMs = ready.captured(1).toDouble();
    const QRegularExpression drawsLine(QStringLiteral("Windows draw with ([^\n]*)"));
    const QRegularExpressionMatch draws = drawsLine.match(QString::fromLocal8Bit(output));
    std::printf("windows draw with: %s\n", draws.hasMatch() ? qPrintable(draws.captured(1)) : "(not logged)");
    std::printf("load average at start: %s\n", qPrintable(loadAverage()));
    std::printf("ready: %.0f ms from main() by its own log, %.0f ms from launch (goal under %.0f ms: %s) "
                "[load %s]\n",
                readyMs, launchToReadyMs, readyGoalMs, verdict(launchToReadyMs < readyGoalMs),
                qPrintable(loadAverage()));

    // Idle: the bench sleeps in waits of its own and only reads /proc.
    const auto idle = [&murlane, &output, &threadLog](int seconds) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < seconds * 1000 && murlane.state() == QProcess::Running) {
            murlane.waitForReadyRead(100);
            threadLog.look();
            output += murlane.readAll();
        }
    };
    idle(memorySettleSeconds);
    const double resident = residentMiB(pid);
    const double residentGoal = meetingCount <= baseMeetingCount ? baseResidentGoalMiB : residentGoalMiB;
    std::printf("resident after %d s idle: %.1f MiB (goal under %.0f MiB: %s) [load %s]\n",
                memorySettleSeconds, resident, residentGoal, verdict(resident < residentGoal),
                qPrintable(loadAverage()));

    const int windowLook = threadLog.look();
    std::map<qint64, ThreadSample> before;
    for (const auto& [tid, seen] : threadLog.seen()) {
        if (seen.second == windowLook)
            before[tid] = seen.first;
    }
    const qint64 ticksBefore = processTicks(pid);
    QElapsedTimer window;
    window.start();
    idle(idleSeconds);
    const qint64 ticksAfter = processTicks(pid);
    const double wallSeconds = double(window.nsecsElapsed()) / 1e9;
    const int endLook = threadLog.look();
    if (murlane.state() != QProcess::Running) {
        std::printf("the program ended while idle; its output:\n%s\n", output.constData());
        return 1;
    }
    const double ticksPerSecond = double(sysconf(_SC_CLK_TCK));
    const double cpuPercent = double(ticksAfter - ticksBefore) / ticksPerSecond / wallSeconds * 100;
    std::printf("idle CPU over %.0f s: %.2f%% of one core (goal under %.1f%%: %s) [load %s]\n", wallSeconds,
                cpuPercent, idleCpuGoalPercent, verdict(cpuPercent < idleCpuGoalPercent),
                qPrintable(loadAverage()));

    // Where the idle time went: each thread's CPU and wake-ups over the window.
    struct ThreadFigure {
        QByteArray name;
        double cpuMs;
        double wakeupsPerSecond;
    };
    std::vector<ThreadFigure> threads;
    double wakeups = 0;
    int ended = 0;
    for (const auto& [tid, seen] : threadLog.seen()) {
        const auto& [sample, lastLook] = seen;
        // Gone before the window began.
        if (lastLook < windowLook)
            continue;
        if (lastLook < endLook)
            ++ended;
        const auto earlier = before.find(tid);
        const ThreadSample start = earlier == before.end() ? ThreadSample{} : earlier->second;
        const double perSecond = double(sample.switches - start.switches) / wallSeconds;
        wakeups += perSecond;
        threads.push_back(
            {sample.name, double(sample.ticks - start.ticks) / ticksPerSecond * 1000, perSecond});
    }
    std::sort(threads.begin(), threads.end(), [](const ThreadFigure& a, const ThreadFigure& b) {
        return a.wakeupsPerSecond != b.wakeupsPerSecond ? a.wakeupsPerSecond > b.wakeupsPerSecond
                                                        : a.cpuMs > b.cpuMs;
    });
    std::printf("threads: %zu (%d of them ended in the window), %.1f voluntary wake-ups/s in all; the "
                "busiest:\n",
                threads.size(), ended, wakeups);
    for (std::size_t index = 0; index < std::min<std::size_t>(threads.size(), 6); ++index)
        std::printf("  %-16s %7.1f ms CPU, %6.1f wake-ups/s\n", threads[index].name.constData(),
                    threads[index].cpuMs, threads[index].wakeupsPerSecond);
    std::printf("load average at end: %s\n", qPrintable(loadAverage()));

    // The check on the looking: the kernel's own count for the whole process
    // over its life, every thread's included, once it has been waited for.
    // It is the larger by what the program's shutdown adds and whatever the
    // looks missed of threads that ended between two of them.
    threadLog.look();
    const qint64 seenOverLife = threadLog.switches();
    murlane.terminate();
    if (!murlane.waitForFinished(30000)) {
        murlane.kill();
        murlane.waitForFinished(30000);
    }
    std::printf("voluntary wake-ups over the program's life: %lld seen in /proc until the stop, %lld by the "
                "kernel's count at its exit (the stop's own included)\n",
                static_cast<long long>(seenOverLife),
                static_cast<long long>(childrenSwitches() - switchesBeforeLaunch));
    if (trayHost.state() != QProcess::NotRunning) {
        trayHost.terminate();
        trayHost.waitForFinished(5000);
    }
    return 0;
}
