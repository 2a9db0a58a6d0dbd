#pragma once

// The stand-in's own record of the pictures it painted and what became of
// each, for the suites that hold a recording to what the screen showed. A
// sync mark whose flash the recording lacks is excused only by this record:
// the stand-in never handed a picture of it over. A picture it did hand over
// and the recording lacks was lost on our side of PipeWire.

#include <QList>

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace murlane::testing {

class PictureLog {
public:
    struct Picture {
        // The count in the picture's header; -1 for a picture that could not
        // be painted (no buffer was free) from `painted` on.
        std::int64_t sequence = -1;
        std::int64_t shows = 0;   // when the screen took this look: the header's time (CLOCK_MONOTONIC)
        std::int64_t painted = 0; // when it was painted
        // When it went to PipeWire; 0 if it never did: a newer picture fell
        // due with it and went in its place, as a compositor hands over only
        // its newest.
        std::int64_t handedOver = 0;
        int mark = -1; // the sync mark whose flash it shows; -1: the screen's colour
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
    void clear() {
        std::lock_guard lock(m_mutex);
        m_pictures.clear();
    }

    // Over the bus: five numbers a picture, in the order of the fields.
    QList<qlonglong> flat() const {
        std::lock_guard lock(m_mutex);
        QList<qlonglong> numbers;
        numbers.reserve(qsizetype(m_pictures.size()) * 5);
        for (const Picture& p : m_pictures)
            numbers << p.sequence << p.shows << p.painted << p.handedOver << p.mark;
        return numbers;
    }
    static std::vector<Picture> fromFlat(const QList<qlonglong>& numbers) {
        std::vector<Picture> pictures;
        for (qsizetype i = 0; i + 5 <= numbers.size(); i += 5)
            pictures.push_back(
                {numbers[i], numbers[i + 1], numbers[i + 2], numbers[i + 3], int(numbers[i + 4])});
        return pictures;
    }

private:
    // A minute and more of pictures at 30 a second.
    static constexpr std::size_t limit = 4096;
    mutable std::mutex m_mutex;
    std::deque<Picture> m_pictures;
};

} // namespace murlane::testing
