/*
 * Plays tones into named sinks of a test sound server and checks what PulseAudioCaptureStream
 * hands back from the matching sources. A capture goes through a PulseAudioContext, connect(),
 * awaitFirstSound(), start() and stop(), and the packet handler collects what arrives in a
 * CapturedAudio. The handler and the test body share that object under its mutex. The other cases
 * look up the microphones and the default output's monitor, and provoke the two connection errors.
 */
#include "capture/CaptureDeviceError.h"
#include "capture/MicrophoneDevice.h"
#include "capture/PulseAudioCaptureStream.h"
#include "capture/PulseAudioContext.h"

#include "CaptureTestTools.h"
#include "SuiteMain.h"

#include <QtTest>

#include <mutex>

using namespace murlane;
using murlane::testing::toneEnergy;
using murlane::testing::TonePlayer;

namespace {

struct CapturedAudio {
    std::mutex mutex;
    std::vector<float> samples;                                // first channel only
    std::vector<std::pair<std::int64_t, std::int64_t>> stamps; // (frame index, host time)
    int channels = 0;

    // The returned function keeps a bare pointer to this object, which must therefore stay alive
    // and in place while packets can still arrive.
    PulseAudioCaptureStream::PacketHandler handler() {
        return [this](const AudioPacket& packet) {
            std::lock_guard lock(mutex);
            channels = packet.channels;
            // Stamped before the samples are appended, so the index is that of the packet's first
            // frame: packets of 480 frames are noted at 0, 480, 960.
            stamps.emplace_back(std::int64_t(samples.size()), packet.hostTimeNanos);
            for (int i = 0; i < packet.frames; ++i)
                samples.push_back(packet.samples[i * packet.channels]);
        };
    }
    std::size_t frames() {
        std::lock_guard lock(mutex);
        return samples.size();
    }
};

} // namespace

class tst_PulseAudioCaptureStream : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void microphonesAreSourcesWithoutMonitors() {
        const std::vector<MicrophoneDevice> devices = listMicrophones();
        const auto mic = std::find_if(devices.begin(), devices.end(),
                                      [](const MicrophoneDevice& d) { return d.id == "murlane_mic"; });
        QVERIFY(mic != devices.end());
        QCOMPARE(mic->name, QStringLiteral("Murlane-Test-Microphone"));
        for (const MicrophoneDevice& device : devices)
            QVERIFY2(!device.id.endsWith(QLatin1String(".monitor")), qPrintable(device.id));
    }

    void systemAudioIsTheDefaultOutputsMonitor() {
        PulseAudioContext context;
        QCOMPARE(context.defaultSinkMonitor(), QStringLiteral("murlane_system.monitor"));
        QVERIFY(context.hasSource(QStringLiteral("murlane_mic")));
        QVERIFY(!context.hasSource(QStringLiteral("no_such_microphone")));
    }

    // The sink is where the tone is played, the source where it must come out. The microphone row
    // uses two names because what is played into murlane_mic_in is heard at murlane_mic.
    void capturesWhatIsPlayed_data() {
        QTest::addColumn<QString>("sink");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("channels");
        QTest::addColumn<double>("frequency");
        QTest::newRow("microphone, mono") << "murlane_mic_in"
                                          << "murlane_mic" << 1 << 440.0;
        QTest::newRow("system audio, stereo") << "murlane_system"
                                              << "murlane_system.monitor" << 2 << 1000.0;
    }

    void capturesWhatIsPlayed() {
        QFETCH(QString, sink);
        QFETCH(QString, source);
        QFETCH(int, channels);
        QFETCH(double, frequency);

        auto context = std::make_shared<PulseAudioContext>();
        PulseAudioCaptureStream stream(context, source, channels);
        CapturedAudio recording;
        stream.setPacketHandler(recording.handler());
        stream.connect();
        // Connected, the source sends its sound already, though none is
        // handed out before start().
        QVERIFY(stream.awaitFirstSound(std::chrono::minutes(1)));
        // Time for a packet to slip out early, which would make the count below nonzero.
        QTest::qWait(200);
        QCOMPARE(recording.frames(), std::size_t(0));

        TonePlayer tone(sink, frequency, 5, channels);
        QVERIFY(tone.started());
        stream.start();
        // Two seconds at 48 kHz, which gives the search below at least 11 one-second windows to
        // choose from.
        QTRY_VERIFY_WITH_TIMEOUT(recording.frames() >= 48000 * 2, 60000);
        stream.stop();
        // Counted right after stop() returns, so a packet handed over later shows up as a
        // difference.
        const std::size_t stopped = recording.frames();
        QTest::qWait(100);
        QCOMPARE(recording.frames(), stopped);

        // Held to the end of the test. The mutex is not recursive, so frames() must not be called
        // from here on.
        std::lock_guard lock(recording.mutex);
        QCOMPARE(recording.channels, channels);
        // Some second of the recording holds the tone and nothing of a
        // neighbouring pitch. Which second depends on how long the player took
        // to start on a busy machine, so look at each one.
        const std::size_t window = 48000;
        QVERIFY(recording.samples.size() >= window);
        double at = 0;
        double beside = 0;
        // Windows overlap, moving on by 4800 frames or a tenth of a second, so a tone that starts
        // between two whole seconds still fills one of them.
        for (std::size_t start = 0; start + window <= recording.samples.size(); start += window / 10) {
            const float* samples = recording.samples.data() + start;
            const double energy = toneEnergy(samples, window, frequency, 48000);
            if (energy > at) {
                at = energy;
                // Measured in the loudest window so far, at 748 Hz for the 440 Hz tone and 1700 Hz
                // for the 1000 Hz one. Neither is a harmonic of the tone played.
                beside = toneEnergy(samples, window, frequency * 1.7, 48000);
            }
        }
        QVERIFY2(at > 0.005, qPrintable(QString::number(at)));
        QVERIFY2(at > 100 * beside, qPrintable(QStringLiteral("%1 vs %2").arg(at).arg(beside)));

        // Stamps follow the sample count: consecutive packets are exactly
        // their length apart unless the clock was re-anchored by more than
        // 15 ms, which a steady test server never needs after the first few.
        const auto& stamps = recording.stamps;
        QVERIFY(stamps.size() > 20);
        for (std::size_t i = 10; i < stamps.size(); ++i) {
            // The distance between two stamps is the length of the earlier packet: 480 frames make
            // 10,000,000 ns. Multiplying before dividing keeps the fraction of a frame's duration.
            const std::int64_t expected = (stamps[i].first - stamps[i - 1].first) * 1'000'000'000 / 48000;
            const std::int64_t actual = stamps[i].second - stamps[i - 1].second;
            QVERIFY2(std::llabs(actual - expected) < 16'000'000,
                     qPrintable(QString::number(actual - expected)));
        }
        // Packet times have to be on this same monotonic clock: the last one lies in the past, by
        // less than two seconds.
        const std::int64_t now = QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
        QVERIFY(stamps.back().second < now);
        QVERIFY(stamps.back().second > now - 2'000'000'000);
    }

    void unknownSourceIsUnavailable() {
        auto context = std::make_shared<PulseAudioContext>();
        PulseAudioCaptureStream stream(context, QStringLiteral("vanished_microphone"), 1);
        try {
            // The constructor accepts the unknown name; it is connecting that has to throw.
            stream.connect();
            QFAIL("connected to a source that does not exist");
        } catch (const CaptureDeviceError& error) {
            QCOMPARE(error.kind(), CaptureDeviceError::Kind::deviceUnavailable);
        }
    }

    void unreachableServerIsReported() {
        try {
            // Here the constructor itself connects, so the object never comes to exist and the
            // error is caught around its declaration.
            PulseAudioContext context("unix:/nonexistent/murlane-pulse-socket");
            QFAIL("connected to a server that does not exist");
        } catch (const CaptureDeviceError& error) {
            QCOMPARE(error.kind(), CaptureDeviceError::Kind::connectionFailed);
            QVERIFY(error.message().startsWith(QLatin1String("Could not connect to the sound server")));
        }
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_PulseAudioCaptureStream)
#include "tst_PulseAudioCaptureStream.moc"
