#pragma once

// The stand-in's own record of the pictures it painted and what became of
// each, for the suites that hold a recording to what the screen showed. A
// sync mark whose flash the recording lacks is excused only by this record:
// no picture of it went to PipeWire, each replaced first for a reason that
// is not the consumer's. A picture that went (PipeWire carried it to the
// consumer once its cycle of the graph is done) and that the recording lacks
// was lost by the recorder.

#include <QList>

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace murlane::testing {

class PictureLog {
public:
    // What kept a picture back until a newer one went in its place: the
    // cycle of the graph that carried the one before was not yet done (the
    // consumer had not taken it), no buffer of the stream was free (the
    // consumer held them all), or nothing: it fell due together with the
    // newer one (the stand-in's thread was kept off the processor).
    enum class Replaced { no, cycleNotDone, noBuffer, dueTogether };

    struct Picture {
        std::int64_t sequence = -1; // the count in the picture's header
        std::int64_t shows = 0;     // when the screen took this look: the header's time (CLOCK_MONOTONIC)
        std::int64_t painted = 0;   // when it was painted
        // When it went to PipeWire; 0 if it never did: a newer picture went
        // in its place (TestVideoSource::handOverDue).
        std::int64_t handedOver = 0;
        int mark = -1; // the sync mark whose flash it shows; -1: the screen's colour
        // When PipeWire said the cycle that carried it to the consumer was
        // done; 0 if it never did.
        std::int64_t taken = 0;
        Replaced replaced = Replaced::no;
    };

    void add(const Picture& picture) {
        std::lock_guard lock(m_mutex);
        m_pictures.push_back(picture);
        while (m_pictures.size() > limit)
            m_pictures.pop_front();
    }
    void handedOver(std::int64_t sequence, std::int64_t time) {
        std::lock_guard lock(m_mutex);
        for (auto picture = m_pictures.rbegin(); picture != m_pictures.rend(); ++picture) {
            if (picture->sequence == sequence) {
                picture->handedOver = time;
                return;
            }
        }
    }
    void replaced(std::int64_t sequence, Replaced why) {
        std::lock_guard lock(m_mutex);
        for (auto picture = m_pictures.rbegin(); picture != m_pictures.rend(); ++picture) {
            if (picture->sequence == sequence) {
                picture->replaced = why;
                return;
            }
        }
    }
    void taken(std::int64_t sequence, std::int64_t time) {
        std::lock_guard lock(m_mutex);
        for (auto picture = m_pictures.rbegin(); picture != m_pictures.rend(); ++picture) {
            if (picture->sequence == sequence) {
                picture->taken = time;
                return;
            }
        }
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_pictures.clear();
    }

    // Over the bus: seven numbers a picture, in the order of the fields.
    QList<qlonglong> flat() const {
        std::lock_guard lock(m_mutex);
        QList<qlonglong> numbers;
        numbers.reserve(qsizetype(m_pictures.size()) * 7);
        for (const Picture& p : m_pictures)
            numbers << p.sequence << p.shows << p.painted << p.handedOver << p.mark << p.taken
                    << int(p.replaced);
        return numbers;
    }
    static std::vector<Picture> fromFlat(const QList<qlonglong>& numbers) {
        std::vector<Picture> pictures;
        for (qsizetype i = 0; i + 7 <= numbers.size(); i += 7)
            pictures.push_back({numbers[i], numbers[i + 1], numbers[i + 2], numbers[i + 3],
                                int(numbers[i + 4]), numbers[i + 5], Replaced(numbers[i + 6])});
        return pictures;
    }

private:
    // A minute and more of pictures at 30 a second.
    static constexpr std::size_t limit = 4096;
    mutable std::mutex m_mutex;
    std::deque<Picture> m_pictures;
};

} // namespace murlane::testing
