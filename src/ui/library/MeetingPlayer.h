#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQmlIntegration>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class QAudioOutput;
class QMediaPlayer;

namespace murlane {

// The library's one media player. It is made on first use (loading the media
// framework costs time the window should not pay on opening) and only ever
// plays local files (see PlaybackCache). The view hands it its video output;
// tests hand it a video sink and count frames.
//
// Playing goes through FFmpeg, whose libraries the media backend loads with
// the first player, and a backend that cannot load them ends the program. So
// nothing is played before openFFmpeg() has opened them.
//
// A player holds decoders, their frames and a sound stream, which a closed
// window or another meeting has no use for: release() lets go of all of it,
// and the next play makes a new one.
class MeetingPlayer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The library's controller owns its player")
    Q_MOC_INCLUDE(<QMediaPlayer>)
    // Null until something is played, and again once released. The view
    // makes its picture while this is set, before a recording starts.
    Q_PROPERTY(QMediaPlayer* player READ player NOTIFY playerChanged)
    Q_PROPERTY(bool hasSource READ hasSource NOTIFY playerChanged)
    // The object the picture goes to (a VideoOutput item or a QVideoSink).
    Q_PROPERTY(QObject* videoOutput READ videoOutput WRITE setVideoOutput NOTIFY videoOutputChanged)

public:
    // How long after a release the memory it freed is handed back.
    static constexpr std::chrono::milliseconds returnMemoryDelay{1000};

    // `ffmpegLibraries`: those opened for playing; empty: the build's.
    explicit MeetingPlayer(std::vector<std::string> ffmpegLibraries = {}, QObject* parent = nullptr);
    ~MeetingPlayer() override;

    QMediaPlayer* player() const { return m_player; }
    bool hasSource() const;
    QObject* videoOutput() const { return m_videoOutput; }
    void setVideoOutput(QObject* output);

    // Opens FFmpeg's libraries on a worker: the text the library shows when
    // they cannot be opened, none when recordings can be played. Once they
    // are open it answers at once.
    QCoro::Task<std::optional<QString>> openFFmpeg();
    // Plays the file from its start; anything but a local file is refused,
    // and so is everything until openFFmpeg() has opened FFmpeg.
    bool playFile(const QString& path);
    void pause();
    // Stops, and lets go of the player: the view hides it and drops its
    // picture, the decoders and the sound stream close.
    void release();

Q_SIGNALS:
    void playerChanged();
    void videoOutputChanged();

private:
    void ensurePlayer();

    std::vector<std::string> m_ffmpegLibraries;
    bool m_ffmpegOpen = false;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_audio = nullptr;
    // The view's picture goes with the player it showed, so it is watched.
    QPointer<QObject> m_videoOutput;
};

} // namespace murlane
