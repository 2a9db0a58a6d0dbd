#pragma once

// The account an A/V sync check gives of every sync mark (SyncMarks.h) a
// recording must hold. A mark is held when its flash plays after the
// recording's sound has settled and before its last picture; each held mark
// is then one of:
//   measured    its flash and its beep are in the recording, and how far
//               apart they play is held to how far apart the scene showed
//               and played them: within 20 ms either way;
//   set aside   its flash is not in the recording, and the test scene itself
//               says the flash never reached the screen (the compositor
//               discarded it, the stand-in never handed a picture of it
//               over); nothing the recorder says counts as such evidence;
//   undated     the sound server's reports never dated its beep, so there
//               is nothing to hold it to;
//   missing     its flash is not in the recording, and the scene says it was
//               on the screen: a picture lost by the recorder.
// The check fails on any missing mark, on any measured mark off by more than
// 20 ms, on a flash without its beep, and when more than one held mark in
// ten is set aside or undated: a check that measured less than nine in ten
// of its marks has said too little about the recording to pass it (every
// set-aside rests on the scene's own evidence, so the share bounds only how
// much a busy machine may take from the measurement, not what it may
// excuse). It is never retried. The counts are said after every run; a
// failing mark comes with the date of every picture around it and when its
// beep played, so that a failure seen once under load can be explained.

#include "SyncMarkReader.h"
#include "SyncMarks.h"

#include <QDebug>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace murlane::testing {

// What the test scene itself recorded of one mark, on the host clock
// (CLOCK_MONOTONIC nanoseconds).
struct SceneMark {
    std::int64_t due = 0;    // when its flash was put up: places the mark when it never showed
    std::int64_t shown = 0;  // when the flash reached the screen; 0 if it never did
    std::int64_t played = 0; // when its beep's first sample left the sound server; 0: never dated
    QString neverShown;      // the scene's own word that the flash never reached the screen
};

class SyncMarkAccount {
public:
    static constexpr double boundMs = 20;
    // More than this many held marks in ten set aside or undated fail a run.
    static constexpr int unmeasuredInTen = 1;

    // `found` is what the recording holds, `scene` what the scene recorded
    // of each mark by its index, `firstIndex` the index of the recording's
    // first flash; marks are held whose flash plays from `heldFrom` on and
    // ends by `heldUntil` (seconds of the recording). `describeScene`, if
    // given, tells what the scene recorded around a failing mark, given
    // when it plays in the recording and the recording's time less the
    // host clock's (seconds).
    SyncMarkAccount(RecordedMarks found, std::map<int, SceneMark> scene, int firstIndex, double heldFrom,
                    double heldUntil, double flashSeconds,
                    std::function<QStringList(int index, double at, double shift)> describeScene = {})
        : m_found(std::move(found))
        , m_scene(std::move(scene))
        , m_heldFrom(heldFrom)
        , m_heldUntil(heldUntil)
        , m_flash(flashSeconds)
        , m_describeScene(std::move(describeScene)) {
        std::sort(m_found.pictures.begin(), m_found.pictures.end(),
                  [](const auto& a, const auto& b) { return a.time < b.time; });
        identify(firstIndex);
        settle();
    }

    int held() const { return m_measured + m_setAside + m_undated + m_missing; }
    int measured() const { return m_measured; }
    int setAside() const { return m_setAside; }
    int undated() const { return m_undated; }
    int missing() const { return m_missing; }
    double worstMs() const { return m_worst; }

    // The counts, for the end of every run.
    QString summary() const {
        QString text =
            QStringLiteral("sync marks: %1 held to %2 ms: %3 measured (worst %4 ms%5), %6 set aside "
                           "on the scene's word, %7 undated, %8 missing; %9 not held")
                .arg(held())
                .arg(boundMs)
                .arg(m_measured)
                .arg(m_worst, 0, 'f', 1)
                .arg(m_worstIndex >= 0 ? QStringLiteral(" at mark %1").arg(m_worstIndex) : QString())
                .arg(m_setAside)
                .arg(m_undated)
                .arg(m_missing)
                .arg(m_notHeldCount);
        if (!m_notHeld.isEmpty())
            text += QStringLiteral(" (%1)").arg(m_notHeld.join(QStringLiteral("; ")));
        if (!m_asides.isEmpty())
            text += QStringLiteral("\n  set aside: ") + m_asides.join(QStringLiteral("\n  set aside: "));
        if (!m_undatedMarks.isEmpty())
            text += QStringLiteral("\n  undated: ") + m_undatedMarks.join(QStringLiteral(", "));
        return text;
    }
    // Each measured mark's error, with how far picture and sound each moved
    // against the first measured mark (to tell which side a wrong mark comes
    // from).
    QString offsets() const { return m_offsets.join(QStringLiteral("; ")); }

    // Says the counts and each measured mark's error, and every reason the
    // recording fails with each failing mark's story (too long for a test's
    // failure message); empty when the recording passes, else the first
    // reason.
    QString verdict() const {
        qInfo().noquote() << summary();
        qInfo().noquote() << "sound minus picture, less how far apart they showed and played, at each mark "
                             "(ms):"
                          << offsets();
        const QString why = failure();
        if (why.isEmpty())
            return {};
        qWarning().noquote() << why;
        return why.section(QLatin1Char('\n'), 0, 0) + QStringLiteral(" (the whole account above)");
    }

    // Empty when the recording passes; else every reason, each failing mark
    // with its story.
    QString failure() const {
        QStringList reasons = m_faults;
        const int unmeasured = m_setAside + m_undated;
        if (held() == 0)
            reasons << QStringLiteral("no mark was held");
        else if (unmeasured * 10 > held() * unmeasuredInTen)
            reasons << QStringLiteral("%1 of %2 held marks were set aside or undated: more than %3 in 10")
                           .arg(unmeasured)
                           .arg(held())
                           .arg(unmeasuredInTen);
        return reasons.join(QLatin1Char('\n'));
    }

private:
    // Which mark each flash of the recording is: the first is `firstIndex`,
    // each later one the next whose counter matches (marks between them are
    // missing from the recording).
    void identify(int firstIndex) {
        int index = firstIndex - 1;
        for (const RecordedMarks::Flash& flash : m_found.flashes) {
            int next = index + 1;
            while (flash.kind >= 0 && next % SyncMarks::kinds != flash.kind)
                ++next;
            if (flash.kind < 0) {
                m_faults << QStringLiteral("a flash at %1 s whose counter shows no mark")
                                .arg(flash.time, 0, 'f', 3);
                continue;
            }
            index = next;
            m_recorded[index] = flash.time;
        }
        // The recording's time less the host clock's, from the marks the
        // scene dated: the median, so that one flash dated wrong does not
        // move where the others are looked for.
        std::vector<double> shifts;
        for (const auto& [i, time] : m_recorded) {
            const auto mark = m_scene.find(i);
            if (mark != m_scene.end() && mark->second.shown > 0)
                shifts.push_back(time - seconds(mark->second.shown));
        }
        if (shifts.empty()) {
            for (const auto& [i, time] : m_recorded) {
                if (const auto mark = m_scene.find(i); mark != m_scene.end())
                    shifts.push_back(time - seconds(mark->second.due));
            }
        }
        if (!shifts.empty()) {
            std::nth_element(shifts.begin(), shifts.begin() + std::ptrdiff_t(shifts.size() / 2),
                             shifts.end());
            m_shift = shifts[shifts.size() / 2];
        }
    }

    static double seconds(std::int64_t nanoseconds) { return double(nanoseconds) / 1e9; }

    // Where mark `index` plays in the recording, by the scene's record.
    double placeOf(const SceneMark& mark) const {
        return seconds(mark.shown > 0 ? mark.shown : mark.due) + *m_shift;
    }

    void settle() {
        if (!m_shift) {
            m_faults << QStringLiteral("no flash of the recording is one the scene showed (%1 flashes, "
                                       "%2 marks)")
                            .arg(m_found.flashes.size())
                            .arg(m_scene.size());
            return;
        }
        std::optional<std::pair<double, double>> reference;
        // Marks the scene showed before the recording began or after it
        // ended are no part of it.
        const double begins = m_found.pictures.empty() ? 0 : m_found.pictures.front().time;
        QStringList early, late;
        for (const auto& [index, mark] : m_scene) {
            const double at = placeOf(mark);
            const auto recorded = m_recorded.find(index);
            if (recorded == m_recorded.end() && (at < begins || at > m_heldUntil))
                continue;
            if (at < m_heldFrom) {
                early << QString::number(index);
                continue;
            }
            if (at + m_flash > m_heldUntil) {
                late << QString::number(index);
                continue;
            }
            if (recorded == m_recorded.end()) {
                if (!mark.neverShown.isEmpty()) {
                    ++m_setAside;
                    m_asides << QStringLiteral("mark %1: %2").arg(index).arg(mark.neverShown);
                } else {
                    ++m_missing;
                    m_faults << QStringLiteral(
                                    "mark %1 is missing from the recording, though the scene showed "
                                    "its flash")
                                        .arg(index) +
                                    story(index, at, std::nullopt);
                }
                continue;
            }
            const double flash = recorded->second;
            if (mark.shown == 0) {
                // In the recording although the scene says it never showed:
                // without a time for it there is nothing to hold it to.
                ++m_setAside;
                m_asides << QStringLiteral("mark %1 (in the recording at %2 s): %3")
                                .arg(index)
                                .arg(flash, 0, 'f', 3)
                                .arg(mark.neverShown);
                continue;
            }
            if (mark.played == 0) {
                ++m_undated;
                m_undatedMarks << QString::number(index);
                continue;
            }
            const std::optional<double> beep = m_found.beepNear(flash);
            if (!beep) {
                m_faults << QStringLiteral("mark %1: no beep near its flash at %2 s")
                                    .arg(index)
                                    .arg(flash, 0, 'f', 3) +
                                story(index, at, std::nullopt);
                continue;
            }
            ++m_measured;
            const double shown = seconds(mark.shown);
            const double played = seconds(mark.played);
            const double error = ((*beep - flash) - (played - shown)) * 1000;
            if (!reference)
                reference = {flash - shown, *beep - played};
            m_offsets << QStringLiteral("mark %1: %2 (picture %3, sound %4)")
                             .arg(index)
                             .arg(error, 0, 'f', 1)
                             .arg((flash - shown - reference->first) * 1000, 0, 'f', 1)
                             .arg((*beep - played - reference->second) * 1000, 0, 'f', 1);
            if (std::abs(error) > std::abs(m_worst)) {
                m_worst = error;
                m_worstIndex = index;
            }
            if (std::abs(error) > boundMs)
                m_faults << QStringLiteral("mark %1: sound and picture %2 ms apart, more than %3")
                                    .arg(index)
                                    .arg(error, 0, 'f', 1)
                                    .arg(boundMs) +
                                story(index, at, error);
        }
        if (!early.isEmpty())
            m_notHeld << QStringLiteral("marks %1 before the sound settled at %2 s")
                             .arg(early.join(QStringLiteral(", ")))
                             .arg(m_heldFrom, 0, 'f', 3);
        if (!late.isEmpty())
            m_notHeld << QStringLiteral("marks %1 ending after the last picture at %2 s")
                             .arg(late.join(QStringLiteral(", ")))
                             .arg(m_heldUntil, 0, 'f', 3);
        for (const auto& [index, time] : m_recorded) {
            if (!m_scene.count(index)) {
                ++m_notHeldCount;
                m_notHeld << QStringLiteral("mark %1 at %2 s, of which the scene said nothing")
                                 .arg(index)
                                 .arg(time, 0, 'f', 3);
            }
        }
        m_notHeldCount += int(early.size() + late.size());
    }

    // How a failing mark came about: each picture of the recording around
    // it, with its date and its brightness (a flash is above flashLuma), its
    // beep as recorded and as the sound server played it, and what the
    // scene recorded.
    QString story(int index, double at, std::optional<double> error) const {
        const SceneMark& mark = m_scene.at(index);
        QStringList lines;
        const auto recorded = m_recorded.find(index);
        QString flash = recorded != m_recorded.end()
                            ? QStringLiteral("its flash plays at %1 s").arg(recorded->second, 0, 'f', 3)
                            : QStringLiteral("no flash of it plays");
        lines << QStringLiteral("%1; the scene %2 at %3 s (on the recording's clock)")
                     .arg(flash)
                     .arg(mark.shown > 0 ? QStringLiteral("showed it") : QStringLiteral("put it up"))
                     .arg(at, 0, 'f', 3);
        if (mark.played > 0) {
            const double played = seconds(mark.played) + *m_shift;
            const std::optional<double> beep =
                recorded != m_recorded.end() ? m_found.beepNear(recorded->second) : m_found.beepNear(at);
            lines << QStringLiteral("its beep left the sound server at %1 s, %2 ms after the flash showed; "
                                    "it plays at %3")
                         .arg(played, 0, 'f', 3)
                         .arg((played - at) * 1000, 0, 'f', 1)
                         .arg(beep ? QStringLiteral("%1 s").arg(*beep, 0, 'f', 3)
                                   : QStringLiteral("no time"));
        } else {
            lines << QStringLiteral("its beep was never dated");
        }
        if (error)
            lines << QStringLiteral("error %1 ms").arg(*error, 0, 'f', 1);
        QStringList pictures;
        for (const RecordedMarks::Picture& picture : m_found.pictures) {
            if (picture.time >= at - 0.3 && picture.time <= at + m_flash + 0.1)
                pictures << QStringLiteral("%1%2 (%3)")
                                .arg(picture.time, 0, 'f', 3)
                                .arg(picture.luma > flashLuma ? QStringLiteral(" flash") : QString())
                                .arg(picture.luma, 0, 'f', 0);
        }
        lines << QStringLiteral("the recording's pictures around it (s, luma): ") +
                     (pictures.isEmpty() ? QStringLiteral("none") : pictures.join(QStringLiteral(", ")));
        if (m_describeScene)
            lines << m_describeScene(index, at, *m_shift);
        return QStringLiteral("\n    ") + lines.join(QStringLiteral("\n    "));
    }

    RecordedMarks m_found;
    std::map<int, SceneMark> m_scene;
    double m_heldFrom;
    double m_heldUntil;
    double m_flash;
    std::function<QStringList(int, double, double)> m_describeScene;

    std::map<int, double> m_recorded; // the recording's flashes by mark
    std::optional<double> m_shift;    // the recording's time less the host clock's, seconds
    int m_measured = 0;
    int m_setAside = 0;
    int m_undated = 0;
    int m_missing = 0;
    double m_worst = 0;
    int m_worstIndex = -1;
    QStringList m_faults;
    QStringList m_asides;
    QStringList m_undatedMarks;
    QStringList m_notHeld;
    int m_notHeldCount = 0;
    QStringList m_offsets;
};

} // namespace murlane::testing
