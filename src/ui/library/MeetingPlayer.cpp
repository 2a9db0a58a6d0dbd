#include "ui/library/MeetingPlayer.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>

namespace murlane {

MeetingPlayer::MeetingPlayer(QObject* parent)
    : QObject(parent) {
    // Our recordings are fragmented MP4 with an empty header: the FFmpeg
    // backend reads their duration and seeks in them, the GStreamer one does
    // not. The choice is read once, when the media framework first loads (a
    // video output or sink loads it too), so it is made as early as the
    // library exists; a backend chosen from outside is left alone.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

MeetingPlayer::~MeetingPlayer() {
    if (m_player)
        m_player->stop();
}

bool MeetingPlayer::hasSource() const {
    return m_player && !m_player->source().isEmpty();
}

void MeetingPlayer::ensurePlayer() {
    if (m_player)
        return;
    m_player = new QMediaPlayer(this);
    m_audio = new QAudioOutput(this);
    m_player->setAudioOutput(m_audio);
    if (m_videoOutput)
        m_player->setVideoOutput(m_videoOutput);
}

void MeetingPlayer::setVideoOutput(QObject* output) {
    if (output == m_videoOutput)
        return;
    m_videoOutput = output;
    if (m_player)
        m_player->setVideoOutput(output);
    Q_EMIT videoOutputChanged();
}

bool MeetingPlayer::playFile(const QString& path) {
    if (!QFileInfo(path).isFile())
        return false;
    ensurePlayer();
    m_player->stop();
    m_player->setSource(QUrl::fromLocalFile(path));
    m_player->play();
    Q_EMIT playerChanged();
    return true;
}

void MeetingPlayer::pause() {
    if (m_player)
        m_player->pause();
}

void MeetingPlayer::clear() {
    if (!m_player)
        return;
    m_player->stop();
    m_player->setSource(QUrl());
    Q_EMIT playerChanged();
}

} // namespace murlane
