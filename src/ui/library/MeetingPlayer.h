#pragma once

#include <QObject>
#include <QUrl>
#include <QtQmlIntegration>

class QAudioOutput;
class QMediaPlayer;

namespace murlane {

// The library's one media player. It is made on first use (loading the media
// framework costs time the window should not pay on opening) and only ever
// plays local files (see PlaybackCache). The view hands it its video output;
// tests hand it a video sink and count frames.
class MeetingPlayer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The library's controller owns its player")
    Q_MOC_INCLUDE(<QMediaPlayer>)
    Q_PROPERTY(QMediaPlayer* player READ player NOTIFY playerChanged)
    Q_PROPERTY(bool hasSource READ hasSource NOTIFY playerChanged)
    // The object the picture goes to (a VideoOutput item or a QVideoSink).
    Q_PROPERTY(QObject* videoOutput READ videoOutput WRITE setVideoOutput NOTIFY videoOutputChanged)

public:
    explicit MeetingPlayer(QObject* parent = nullptr);
    ~MeetingPlayer() override;

    // Null until something was played.
    QMediaPlayer* player() const { return m_player; }
    bool hasSource() const;
    QObject* videoOutput() const { return m_videoOutput; }
    void setVideoOutput(QObject* output);

    // Plays the file from its start; anything but a local file is refused.
    bool playFile(const QString& path);
    void pause();
    // No source any more; the view hides the player.
    void clear();

Q_SIGNALS:
    void playerChanged();
    void videoOutputChanged();

private:
    void ensurePlayer();

    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_audio = nullptr;
    QObject* m_videoOutput = nullptr;
};

} // namespace murlane
