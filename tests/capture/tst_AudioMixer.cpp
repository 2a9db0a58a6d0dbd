/*
 * Drives AudioMixer through its public calls and checks the timeline, the mixed output and the
 * lifecycle down to exact frame counts. The early cases call the static helpers for reading,
 * resampling, converting and inserting samples. The later ones feed stamped buffers to a running
 * mixer, usually through a rig that replaces both timer and clock, so a result depends on the
 * stamps and not on real time. Input passes through the processing queue and results arrive on the
 * callback queue, so a test drains both, in that order, before it reads what was recorded. Frame
 * numbers count at 48000 Hz from the first accepted buffer, and a full chunk is 4800 frames, or
 * 0.1 s.
 */
#include "SuiteMain.h"
#include "capture/AudioMixer.h"

#include <QTest>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

using namespace murlane;

namespace {

// Host times are counted in nanoseconds, so this is both one second and the factor for converting
// to them.
constexpr std::int64_t second = 1'000'000'000;
constexpr std::int64_t origin = 5'000 * second; // an arbitrary host-clock time

// Rounds to a whole nanosecond, so at(0.1) is exactly origin + 100,000,000 and stamps can be
// compared for equality. The origin is large enough that the 11 s backward jump tested below still
// gives a positive time.
std::int64_t at(double seconds) {
    return origin + std::llround(seconds * double(second));
}

// A mixer that only mixes when told to, on a clock the test sets, with
// everything it delivers recorded in order.
struct MixerRig {
    // Atomic because the mixer reads it through its clock function, possibly off the test thread,
    // while a test may set it. It is declared before the mixer, so it is still alive while the
    // mixer is being destroyed.
    std::atomic<std::int64_t> now{origin};
    std::unique_ptr<AudioMixer> mixer;
    // Guards the three lists below against the callbacks that append to them. The tests read the
    // lists without the lock, which holds only after settle() has drained the callback queue.
    std::mutex mutex;
    QList<TimestampedPCMChunk> chunks;
    QList<QByteArray> lowRate;
    QStringList events;

    MixerRig() {
        // The false turns off the mixer's own timer, so before a finish chunks come only from
        // tick(). The clock function captures this, so a rig must stay at one address.
        mixer = std::make_unique<AudioMixer>(AudioMixer::Options{[this] { return now.load(); }, false});
        // Both callbacks write to the one events list, which is what lets a test check how the two
        // outputs interleave. They are set before start() so that no chunk can be delivered
        // unrecorded.
        mixer->setOnHighQualityChunkReady([this](const TimestampedPCMChunk& chunk) {
            std::lock_guard lock(mutex);
            chunks.append(chunk);
            events.append(QStringLiteral("48k:%1").arg(chunk.frameCount));
        });
        mixer->setOnChunkReady([this](const QByteArray& bytes) {
            std::lock_guard lock(mutex);
            lowRate.append(bytes);
            // Two bytes make one 16-bit sample, so the number logged is samples, like the frame
            // count in the 48k entry.
            events.append(QStringLiteral("16k:%1").arg(bytes.size() / 2));
        });
        mixer->start();
    }

    // Feeds one mono buffer as system audio. Passing std::nullopt as the time leaves the buffer
    // unstamped, which makes the mixer fall back to its clock.
    void system(std::vector<float> mono, std::optional<std::int64_t> time, double rate = 48000) {
        mixer->appendSystemAudio(
            AudioSampleBuffer::interleavedFloat(mono.data(), std::int64_t(mono.size()), 1, rate, time));
    }
    void mic(std::vector<float> mono, std::optional<std::int64_t> time, double rate = 48000) {
        mixer->appendMicrophoneAudio(
            AudioSampleBuffer::interleavedFloat(mono.data(), std::int64_t(mono.size()), 1, rate, time));
    }
    // Waits for the queued input, runs one timer pass, waits for the callbacks.
    void tick() {
        // The pass runs on the processing queue itself, behind any input appended earlier, so it
        // sees all of that input and cannot overlap with it.
        mixer->processingQueue().sync([this] { mixer->processTick(); });
        settle();
    }
    // The processing queue has to be drained first, because its work is what posts to the callback
    // queue. In the other order a callback posted late would still be pending on return.
    void settle() {
        mixer->processingQueue().sync([] {});
        mixer->callbackQueue().sync([] {});
    }
    // The chunk's bytes are 32-bit floats, so 19200 bytes give 4800 samples. Copying with memcpy
    // avoids relying on the alignment of the byte array.
    std::vector<float> samplesOf(int chunk) {
        const QByteArray& data = chunks.at(chunk).data;
        std::vector<float> out(size_t(data.size()) / sizeof(float));
        std::memcpy(out.data(), data.constData(), size_t(data.size()));
        return out;
    }
};

std::vector<float> constant(size_t count, float value) {
    return std::vector<float>(count, value);
}

} // namespace

// Qt Test runs each private slot as a test, and runs a slot once per row when another slot of the
// same name plus _data supplies rows. Tests that need a mixer build their own, so no timeline
// carries over from one row or test to the next.
class TestAudioMixer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Reading buffers of every layout the capture side may hand over.
    void monoSamples_data() {
        QTest::addColumn<int>("bits");
        QTest::addColumn<bool>("isFloat");
        QTest::addColumn<bool>("nonInterleaved");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("frames");
        QTest::addColumn<QList<float>>("expected");

        // Appends the raw bytes of each argument in order. The argument's type sets the width:
        // 0.25f adds four bytes and 0.25 adds eight, so a row's literals must match its bit depth.
        const auto bytesOf = [](auto... values) {
            QByteArray out;
            ((out.append(reinterpret_cast<const char*>(&values), sizeof(values))), ...);
            return out;
        };
        // Frame one is (0.5 + 0.25) / 2 = 0.375 and frame two is (-1.0 + 0.0) / 2 = -0.5.
        QTest::newRow("float stereo is averaged") << 32 << true << false << bytesOf(0.5f, 0.25f, -1.0f, 0.0f)
                                                  << 2 << 2 << QList<float>{0.375f, -0.5f};
        QTest::newRow("16-bit divides by 32767")
            << 16 << false << false << bytesOf(std::int16_t(32767), std::int16_t(-32767)) << 1 << 2
            << QList<float>{1.0f, -1.0f};
        // The bit depth decides before the float flag does: 16384 / 32767 is about 0.50002, so the
        // two bytes were read as an integer.
        QTest::newRow("16-bit flagged float is still integer")
            << 16 << true << false << bytesOf(std::int16_t(16384)) << 1 << 1
            << QList<float>{16384.0f / 32767.0f};
        // 1 << 30 is 2^30, and 2^30 times 2^-31 is 0.5.
        QTest::newRow("32-bit integer scales by 2^-31")
            << 32 << false << false << bytesOf(std::int32_t(1 << 30)) << 1 << 1 << QList<float>{0.5f};
        QTest::newRow("64-bit float narrows")
            << 64 << true << false << bytesOf(0.25, -0.75) << 1 << 2 << QList<float>{0.25f, -0.75f};
        // An unsupported depth is not a rejected buffer: the result keeps its two frames, as
        // zeros, so the source still occupies its time.
        QTest::newRow("24-bit reads as silence")
            << 24 << false << false << QByteArray("\x01\x02\x03\x04\x05\x06", 6) << 1 << 2
            << QList<float>{0.0f, 0.0f};
        // The length follows the claimed sample count and not the bytes present: one float with a
        // count of three gives three samples.
        QTest::newRow("fewer frames than claimed leaves the rest zero")
            << 32 << true << false << bytesOf(0.5f) << 1 << 3 << QList<float>{0.5f, 0.0f, 0.0f};
    }
    void monoSamples() {
        QFETCH(int, bits);
        QFETCH(bool, isFloat);
        QFETCH(bool, nonInterleaved);
        QFETCH(QByteArray, bytes);
        QFETCH(int, channels);
        QFETCH(int, frames);
        QFETCH(QList<float>, expected);

        AudioSampleBuffer buffer;
        AudioSampleBuffer::Format format;
        format.sampleRate = 44100;
        format.channelsPerFrame = channels;
        format.bitsPerChannel = bits;
        format.isFloat = isFloat;
        // Exactly one of the two kind flags is set. In the 16-bit row flagged float this one is
        // therefore false, and the integer reading comes from the bit depth alone.
        format.isSignedInteger = !isFloat;
        format.isNonInterleaved = nonInterleaved;
        buffer.format = format;
        buffer.buffers = {{channels, bytes}};
        buffer.sampleCount = frames;
        buffer.presentationTime = 42;

        const auto mono = AudioMixer::monoSamples(buffer);
        QVERIFY(mono);
        QCOMPARE(mono->sampleRate, 44100.0);
        QCOMPARE(mono->presentationTime, std::optional<std::int64_t>(42));
        QCOMPARE(QList<float>(mono->samples.begin(), mono->samples.end()), expected);
    }

    // The average is taken over the buffers that carry data: (1.0 + 0.0) / 2 = 0.5 and (0.5 - 0.5)
    // / 2 = 0. Counting the empty buffer as a third channel would turn the first sample into 0.33.
    void nonInterleavedBuffersAreOneChannelEach() {
        AudioSampleBuffer buffer;
        AudioSampleBuffer::Format format;
        format.channelsPerFrame = 2;
        format.isNonInterleaved = true;
        buffer.format = format;
        const float left[] = {1.0f, 0.5f};
        const float right[] = {0.0f, -0.5f};
        buffer.buffers = {{1, QByteArray(reinterpret_cast<const char*>(left), sizeof left)},
                          {1, QByteArray()}, // a buffer without data is skipped
                          {1, QByteArray(reinterpret_cast<const char*>(right), sizeof right)}};
        buffer.sampleCount = 2;
        const auto mono = AudioMixer::monoSamples(buffer);
        QVERIFY(mono);
        QCOMPARE(mono->samples, (std::vector<float>{0.5f, 0.0f}));
    }

    void unreadableBuffersAreSkipped_data() {
        QTest::addColumn<int>("fault");
        QTest::newRow("no format description") << 0;
        QTest::newRow("not linear PCM") << 1;
        QTest::newRow("no channels") << 2;
        QTest::newRow("sample rate zero") << 3;
        QTest::newRow("fewer than 8 bits") << 4;
        QTest::newRow("neither float nor integer") << 5;
        QTest::newRow("no samples") << 6;
        QTest::newRow("no buffers") << 7;
        QTest::newRow("no data anywhere") << 8;
    }
    void unreadableBuffersAreSkipped() {
        QFETCH(int, fault);
        const float values[] = {0.5f, 0.5f};
        // Starts from a readable two-frame buffer, and each case spoils one property of it, so a
        // rejection can only come from that property.
        AudioSampleBuffer buffer = AudioSampleBuffer::interleavedFloat(values, 2, 1, 48000, origin);
        switch (fault) {
        case 0:
            buffer.format.reset();
            break;
        case 1:
            buffer.format->linearPCM = false;
            break;
        case 2:
            buffer.format->channelsPerFrame = 0;
            break;
        case 3:
            buffer.format->sampleRate = 0;
            break;
        case 4:
            buffer.format->bitsPerChannel = 4;
            break;
        case 5:
            buffer.format->isFloat = false;
            break;
        case 6:
            buffer.sampleCount = 0;
            break;
        case 7:
            buffer.buffers.clear();
            break;
        case 8:
            // The buffer entry stays in the list with no bytes, which differs from the case above,
            // where the list itself is empty.
            buffer.buffers[0].data.clear();
            break;
        }
        QVERIFY(!AudioMixer::monoSamples(buffer));

        // Fed to a running mixer, it changes nothing.
        MixerRig rig;
        rig.mixer->appendSystemAudio(buffer);
        // The first accepted buffer defines frame zero, so a rejected one must leave the origin
        // unset. Otherwise its stamp would shift everything that follows.
        QVERIFY(!rig.mixer->timelineState().timelineOrigin);
    }

    void resampling_data() {
        QTest::addColumn<QList<float>>("input");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<QList<float>>("expected");
        QTest::newRow("within half a hertz is untouched")
            << QList<float>{0.1f, 0.2f} << 48000.4 << 48000.0 << QList<float>{0.1f, 0.2f};
        QTest::newRow("no source rate is untouched")
            << QList<float>{0.1f} << 0.0 << 48000.0 << QList<float>{0.1f};
        // Two samples become 2 * 48000 / 16000 = 6. Output i reads input position i / 3, so
        // positions 0 to 1 give 0.0, 0.1, 0.2 and 0.3, and positions past the last sample repeat
        // it.
        QTest::newRow("tripled by linear interpolation") << QList<float>{0.0f, 0.3f} << 16000.0 << 48000.0
                                                         << QList<float>{0.0f, 0.1f, 0.2f, 0.3f, 0.3f, 0.3f};
        // Output i reads input position 3 * i, so positions 0 and 3 give 0.1 and 0.4. The samples
        // between are skipped, not averaged.
        QTest::newRow("a third takes every third sample") << QList<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}
                                                          << 48000.0 << 16000.0 << QList<float>{0.1f, 0.4f};
        // One sample at a third of the rate is 0.33 of a sample, which rounds to zero, so an empty
        // result is valid output.
        QTest::newRow("rounds to nothing") << QList<float>{0.1f} << 48000.0 << 16000.0 << QList<float>{};
    }
    void resampling() {
        QFETCH(QList<float>, input);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(QList<float>, expected);
        const auto out = AudioMixer::resample(std::vector<float>(input.begin(), input.end()), from, to);
        // A wrong length ends the test here, which keeps the loop below from indexing past the
        // expected values.
        QCOMPARE(out.size(), size_t(expected.size()));
        for (size_t i = 0; i < out.size(); ++i)
            QVERIFY2(std::abs(out[i] - expected[int(i)]) < 1e-6f, qPrintable(QString::number(i)));
    }

    // 160 frames at 16000 Hz last 10 ms, which is 480 frames at 48000 Hz. Each pair averages to
    // 0.3, and interpolating between equal values keeps it at 0.3, so any sample will do for the
    // check.
    void stereo16kHzBufferBecomes480Frames() {
        MixerRig rig;
        std::vector<float> stereo;
        for (int i = 0; i < 160; ++i) {
            stereo.push_back(0.2f);
            stereo.push_back(0.4f);
        }
        rig.mixer->appendSystemAudio(
            AudioSampleBuffer::interleavedFloat(stereo.data(), 160, 2, 16000, origin));
        const auto state = rig.mixer->timelineState();
        QCOMPARE(state.systemChunks.size(), size_t(1));
        QCOMPARE(state.systemChunks[0].samples.size(), size_t(480));
        QVERIFY(std::abs(state.systemChunks[0].samples[100] - 0.3f) < 1e-6f);
        QCOMPARE(state.latestInputFrame, std::int64_t(480));
    }

    void sixteenBitConversion_data() {
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("expected");
        // 0.5 * 32767 = 16383.5, which rounds away from zero to 16384. The last row mirrors it at
        // -16384.
        QTest::newRow("half") << 0.5f << 16384;
        QTest::newRow("full scale") << 1.0f << 32767;
        QTest::newRow("above full scale") << 1.5f << 32767;
        // Clamping to -1 comes before scaling by 32767, so the result is -32767 and not the type's
        // minimum of -32768.
        QTest::newRow("below negative full scale") << -1.2f << -32767;
        QTest::newRow("zero") << 0.0f << 0;
        QTest::newRow("negative half rounds away from zero") << -0.5f << -16384;
    }
    void sixteenBitConversion() {
        QFETCH(float, value);
        QFETCH(int, expected);
        QCOMPARE(int(AudioMixer::toSigned16(value)), expected);
    }

    // Each sample value is the order of insertion. Starts 100, 300, 100, 0, 300 sort to 0, 100,
    // 100, 300, 300, and within equal starts the earlier arrival stays first, which gives 4, 1, 3,
    // 2, 5.
    void insertKeepsStartOrderWithArrivalOrderForTies() {
        std::vector<AudioMixer::TimedSamples> list;
        AudioMixer::insertChunk({100, {1}}, list);
        AudioMixer::insertChunk({300, {2}}, list);
        AudioMixer::insertChunk({100, {3}}, list);
        AudioMixer::insertChunk({0, {4}}, list);
        AudioMixer::insertChunk({300, {5}}, list);
        QList<float> order;
        for (const auto& element : list)
            order.append(element.samples[0]);
        QCOMPARE(order, (QList<float>{4, 1, 3, 2, 5}));

        // Where elements overlap, the later one in the list wins.
        const auto window = AudioMixer::samples({{0, {0.1f, 0.1f, 0.1f}}, {1, {0.5f}}}, 0, 4);
        QCOMPARE(window, (std::vector<float>{0.1f, 0.5f, 0.1f, 0.0f}));
    }

    // Gain, clamp and summing, seen through whole chunks.
    void mixing_data() {
        QTest::addColumn<float>("system");
        QTest::addColumn<float>("mic");
        QTest::addColumn<float>("mixed");
        QTest::addColumn<float>("systemRMS");
        QTest::addColumn<float>("micRMS");
        QTest::newRow("microphone doubled") << 0.0f << 0.3f << 0.6f << 0.0f << 0.6f;
        QTest::newRow("microphone clamped at input") << 0.0f << 0.6f << 1.0f << 0.0f << 1.0f;
        QTest::newRow("negative microphone doubled") << 0.0f << -0.3f << -0.6f << 0.0f << 0.6f;
        QTest::newRow("sum clamped") << 0.8f << 0.35f << 1.0f << 0.8f << 0.7f;
        QTest::newRow("negative sum clamped") << -0.8f << -0.6f << -1.0f << 0.8f << 1.0f;
        QTest::newRow("system alone is the mix") << 0.25f << 0.0f << 0.25f << 0.25f << 0.0f;
    }
    void mixing() {
        QFETCH(float, system);
        QFETCH(float, mic);
        QFETCH(float, mixed);
        QFETCH(float, systemRMS);
        QFETCH(float, micRMS);

        MixerRig rig;
        // One frame past the first chunk's hold-back.
        if (system != 0.0f)
            rig.system(constant(4801, system), at(0));
        // A source whose value is zero is not fed at all, so these rows also show that a missing
        // source mixes as silence.
        if (mic != 0.0f)
            rig.mic(constant(4801, mic), at(0));
        rig.tick();
        QCOMPARE(rig.chunks.size(), 1);
        for (float s : rig.samplesOf(0))
            QVERIFY2(std::abs(s - mixed) < 1e-6f, qPrintable(QString::number(s)));
        const auto energy = rig.mixer->energyTimeline();
        QCOMPARE(energy.size(), 1);
        QVERIFY(std::abs(energy[0].systemRMS - systemRMS) < 1e-5f);
        QVERIFY(std::abs(energy[0].micRMS - micRMS) < 1e-5f);
        // Energy timestamps are seconds from the timeline's origin, unlike a chunk's presentation
        // time, which is on the host clock.
        QCOMPARE(energy[0].timestamp, 0.0);
    }

    // 9601 frames release two chunks in one pass, and each 48 kHz chunk is followed by its own 16
    // kHz version before the next begins. The sizes are 4800 * 4 = 19200 bytes of float and 1600 *
    // 2 = 3200 bytes of 16-bit samples.
    void chunkShapesAndCallbackOrder() {
        MixerRig rig;
        rig.system(constant(9601, 0.5f), at(0));
        rig.tick();
        QCOMPARE(rig.chunks.size(), 2);
        QCOMPARE(rig.events, (QStringList{"48k:4800", "16k:1600", "48k:4800", "16k:1600"}));
        QCOMPARE(rig.chunks[0].data.size(), 19200);
        QCOMPARE(rig.lowRate[0].size(), 3200);
        std::int16_t first = 0;
        std::memcpy(&first, rig.lowRate[0].constData(), 2);
        QCOMPARE(int(first), 16384);
        // Each chunk is stamped origin + start / 48000.
        QCOMPARE(rig.chunks[0].presentationTime, origin);
        QCOMPARE(rig.chunks[1].presentationTime, origin + second / 10);
        const auto energy = rig.mixer->energyTimeline();
        QCOMPARE(energy.size(), 2);
        QCOMPARE(energy[1].timestamp, 0.1);
    }

    // A chunk is mixed only once input reaches past its end, so an input ending exactly on a
    // boundary leaves the last chunk waiting. With 48000 frames the tenth chunk ends at 48000,
    // nothing lies beyond it, and nine come out.
    void holdBack_data() {
        QTest::addColumn<int>("inputFrames");
        QTest::addColumn<int>("chunks");
        QTest::newRow("one chunk of input mixes nothing") << 4800 << 0;
        QTest::newRow("one frame past the chunk's hold-back") << 4801 << 1;
        QTest::newRow("exactly two chunks") << 9600 << 1;
        QTest::newRow("one frame past the second chunk's hold-back") << 9601 << 2;
        QTest::newRow("several chunks in one tick") << 48000 << 9;
    }
    void holdBack() {
        QFETCH(int, inputFrames);
        QFETCH(int, chunks);
        MixerRig rig;
        rig.mic(constant(size_t(inputFrames), 0.1f), at(0));
        rig.tick();
        QCOMPARE(rig.chunks.size(), chunks);
        QCOMPARE(rig.mixer->timelineState().outputFrame, std::int64_t(chunks) * 4800);
    }

    // The microphone comes first here, so its stamp becomes frame zero. The system buffer is 0.5 s
    // later, at 0.5 * 48000 = 24000, and its 480 frames put the latest input at 24480.
    void firstBufferOfEitherSourceDefinesFrameZero() {
        MixerRig rig;
        rig.mic(constant(480, 0.1f), at(1.0));
        rig.system(constant(480, 0.2f), at(1.5));
        const auto state = rig.mixer->timelineState();
        QCOMPARE(state.timelineOrigin, std::optional<std::int64_t>(at(1.0)));
        QCOMPARE(state.micChunks.at(0).startFrame, std::int64_t(0));
        QCOMPARE(state.systemChunks.at(0).startFrame, std::int64_t(24000));
        QCOMPARE(state.latestInputFrame, std::int64_t(24480));
    }

    void missingTimestampUsesTheHostClock() {
        MixerRig rig;
        rig.system(constant(480, 0.1f), at(0));
        // The system buffer has already fixed the origin, so the unstamped buffer lands at 0.25 *
        // 48000 = 12000.
        rig.now = at(0.25);
        rig.mic(constant(480, 0.1f), std::nullopt);
        const auto state = rig.mixer->timelineState();
        QCOMPARE(state.micChunks.at(0).startFrame, std::int64_t(12000));
    }

    // The distance is measured from the mixing position, frame 4800. A buffer 9 s away stays at
    // 4800 + 9 * 48000 = 436800, while one 11 s away in either direction is placed where the input
    // ends, at 14400, with none of its samples lost.
    void jumpRule_data() {
        QTest::addColumn<double>("ahead");
        QTest::addColumn<qint64>("expectedStart");
        QTest::newRow("11 s ahead goes to the end of the input") << 11.0 << qint64(9600 + 4800);
        QTest::newRow("9 s ahead keeps its place") << 9.0 << qint64(4800 + 432000);
        QTest::newRow("11 s behind goes to the end of the input") << -11.0 << qint64(9600 + 4800);
        QTest::newRow("beyond what the clock can hold") << -1e12 << qint64(9600 + 4800);
    }
    void jumpRule() {
        QFETCH(double, ahead);
        QFETCH(qint64, expectedStart);
        MixerRig rig;
        // Mix one chunk first so the mixing position is 4800.
        rig.system(constant(4801, 0.1f), at(0));
        rig.tick();
        QCOMPARE(rig.mixer->timelineState().outputFrame, std::int64_t(4800));
        // Puts the end of the input well past the mixing position, so the test can tell which of
        // the two a moved buffer is attached to.
        rig.system(constant(4800, 0.1f), at(0.2)); // latest input now 9600 + 4800 = 14400
        QCOMPARE(rig.mixer->timelineState().latestInputFrame, std::int64_t(14400));

        // -1e12 seconds does not fit in 64-bit nanoseconds, so that row uses the smallest value
        // directly. Subtracting the origin from it in 64 bits would overflow, and the buffer must
        // still land at 14400.
        const std::int64_t stamp = ahead < -1e9 ? std::numeric_limits<std::int64_t>::min() : at(0.1 + ahead);
        rig.mic(constant(4800, 0.3f), stamp);
        const auto state = rig.mixer->timelineState();
        QCOMPARE(state.micChunks.at(0).startFrame, std::int64_t(expectedStart));
        QCOMPARE(state.micChunks.at(0).samples.size(), size_t(4800));
        QCOMPARE(state.latestInputFrame, std::max<std::int64_t>(14400, expectedStart + 4800));
    }

    void gapBecomesSilence() {
        MixerRig rig;
        rig.system(constant(4800, 0.5f), at(0));
        rig.system(constant(4800, 0.5f), at(9.0)); // 9 s ahead: kept in place
        rig.mixer->processingQueue().sync([] {});
        bool done = false;
        rig.mixer->finish([&] { done = true; });
        rig.settle();
        QVERIFY(done);
        // The second buffer starts at 9 * 48000 = 432000 and ends at 436800, which is 91 chunks of
        // 4800. Chunk 0 holds the first tone, chunks 1 to 89 are the gap, and chunk 90 is the
        // second tone. The finish mixes that last chunk although no input lies beyond it.
        QCOMPARE(rig.chunks.size(), 91);
        QCOMPARE(rig.samplesOf(0)[0], 0.5f);
        QCOMPARE(rig.samplesOf(45)[100], 0.0f);
        QCOMPARE(rig.samplesOf(90)[100], 0.5f);
    }

    void lateInput() {
        MixerRig rig;
        rig.system(constant(4801, 0.1f), at(0));
        rig.tick();
        QCOMPARE(rig.mixer->timelineState().outputFrame, std::int64_t(4800));

        // 0.1 s stamped 0.05 s before the mixing position: its first half is cut.
        rig.mic(constant(4800, 0.2f), at(0.05));
        auto state = rig.mixer->timelineState();
        QCOMPARE(state.micChunks.size(), size_t(1));
        QCOMPARE(state.micChunks[0].startFrame, std::int64_t(4800));
        QCOMPARE(state.micChunks[0].samples.size(), size_t(2400));

        // A buffer that ends before the mixing position is dropped whole.
        const auto latest = state.latestInputFrame;
        // This one covers frames 0 to 2400, all before the mixing position, so neither the list
        // nor the latest input may change.
        rig.mic(constant(2400, 0.2f), at(0.0));
        state = rig.mixer->timelineState();
        QCOMPARE(state.micChunks.size(), size_t(1));
        QCOMPARE(state.latestInputFrame, latest);
    }

    // 7000 frames are one full chunk and a rest of 2200. The rest is delivered at its own length
    // and not padded: 2200 * 4 = 8800 bytes, and 2200 / 3 rounds to 733 at 16 kHz. The completion
    // comes after the last chunk, so a caller can close its output there.
    void finishFlushesShortLastChunk() {
        MixerRig rig;
        rig.system(constant(7000, 0.1f), at(0));
        rig.mixer->finish([&] {
            std::lock_guard lock(rig.mutex);
            rig.events.append(QStringLiteral("done"));
        });
        rig.settle();
        QCOMPARE(rig.events, (QStringList{"48k:4800", "16k:1600", "48k:2200", "16k:733", "done"}));
        QCOMPARE(rig.chunks[1].data.size(), 8800);
        QCOMPARE(rig.mixer->energyTimeline().size(), 2);
        const auto state = rig.mixer->timelineState();
        QVERIFY(!state.running);
        QVERIFY(state.finishing);
        QVERIFY(state.systemChunks.empty());

        // Input after a finish is ignored.
        rig.system(constant(9601, 0.1f), at(1.0));
        rig.tick();
        QCOMPARE(rig.chunks.size(), 2);
    }

    // In each of these states there is nothing left to mix, yet the completion must still be
    // called, or a caller waiting for it would hang.
    void finishWithoutMixing_data() {
        QTest::addColumn<QString>("before");
        QTest::newRow("right after start") << "nothing";
        QTest::newRow("second finish") << "finish";
        QTest::newRow("after stop") << "stop";
    }
    void finishWithoutMixing() {
        QFETCH(QString, before);
        MixerRig rig;
        if (before == QLatin1String("finish")) {
            rig.system(constant(100, 0.1f), at(0));
            // An empty completion is allowed. This first finish takes the 100 frames, so the one
            // under test has none left.
            rig.mixer->finish({});
        } else if (before == QLatin1String("stop")) {
            rig.system(constant(100, 0.1f), at(0));
            rig.mixer->stop();
        }
        // Lets the output of the earlier call arrive before it is counted, so a late chunk is not
        // blamed on the finish under test.
        rig.settle();
        const int chunksBefore = int(rig.chunks.size());
        bool done = false;
        rig.mixer->finish([&] { done = true; });
        rig.settle();
        QVERIFY(done);
        QCOMPARE(int(rig.chunks.size()), chunksBefore);
        if (before == QLatin1String("stop"))
            QCOMPARE(chunksBefore, 0);
    }

    // Unlike a finish, a stop drops the 4800 waiting frames unmixed. The mixing position, the
    // origin and the one energy entry stay readable until the next start clears them.
    void stopDiscardsPendingInputAndKeepsTheTimeline() {
        MixerRig rig;
        rig.system(constant(4801, 0.1f), at(0));
        rig.tick();
        rig.system(constant(4800, 0.1f), at(0.2));
        rig.mixer->stop();
        const auto state = rig.mixer->timelineState();
        QVERIFY(!state.running);
        QVERIFY(state.systemChunks.empty());
        QCOMPARE(state.outputFrame, std::int64_t(4800));
        QCOMPARE(state.timelineOrigin, std::optional<std::int64_t>(origin));
        QCOMPARE(rig.mixer->energyTimeline().size(), 1);

        // A new start resets all of it.
        rig.mixer->start();
        const auto restarted = rig.mixer->timelineState();
        QVERIFY(restarted.running);
        QVERIFY(!restarted.timelineOrigin);
        QCOMPARE(restarted.outputFrame, std::int64_t(0));
        QVERIFY(rig.mixer->energyTimeline().isEmpty());
    }

    // Uses the default options, so the real timer and clock are at work. Five buffers stamped 0.1
    // s apart fill 24000 frames, and the fifth chunk is held back because no input lies beyond it,
    // which leaves four. The macro polls for up to 10 s because the timer's timing is not under
    // the test's control.
    void timerMixesOnItsOwn() {
        AudioMixer mixer;
        std::atomic<int> chunks{0};
        mixer.setOnHighQualityChunkReady([&](const TimestampedPCMChunk&) { ++chunks; });
        mixer.start();
        const auto now = HostClock::now();
        const auto tone = constant(4800, 0.1f);
        for (int i = 0; i < 5; ++i) {
            mixer.appendSystemAudio(
                AudioSampleBuffer::interleavedFloat(tone.data(), 4800, 1, 48000, now + i * second / 10));
        }
        QTRY_COMPARE_WITH_TIMEOUT(chunks.load(), 4, 10000);
    }

    void finishCompletionSurvivesTheMixer() {
        // Both flags are declared outside the inner scope because work on the mixer's queue still
        // uses them while the mixer is being destroyed.
        std::atomic<bool> done{false};
        std::atomic<bool> released{false};
        std::thread release;
        {
            AudioMixer mixer(AudioMixer::Options{&HostClock::now, false});
            mixer.start();
            // Holds the processing queue so the finish is still queued when
            // the mixer goes away.
            mixer.processingQueue().async([&] {
                while (!released)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            mixer.finish([&] { done = true; });
            // The queue can only be freed from another thread, since this one goes straight on
            // into the mixer's destructor. The 20 ms make it likely that the destructor has begun
            // by then.
            release = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                released = true;
            });
        }
        release.join();
        // Nothing waits for the completion itself, so it must have run by the time the mixer's
        // destructor and the join have both returned.
        QVERIFY(done.load());
    }
};

// The test class with its Q_OBJECT is defined in this source file, so the code moc generates for
// it has to be included here, after the class.
MURLANE_TEST_GUILESS_MAIN(TestAudioMixer)
#include "tst_AudioMixer.moc"
