#include "ui/library/MeetingPlayer.h"

#include "capture/FFmpegLibraries.h"
#include "capture/FFmpegLog.h"
#include "core/FreedMemory.h"
#include "core/LibraryMessages.h"
#include "ui/library/LibraryLogging.h"

#include <QAudioOutput>
#include <QCoroFuture>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace murlane {

MeetingPlayer::MeetingPlayer(std::vector<std::string> ffmpegLibraries, QObject* parent)
    : QObject(parent)
    , m_ffmpegLibraries(std::move(ffmpegLibraries)) {
    // Our recordings are fragmented MP4 with an empty header: the FFmpeg
    // backend reads their duration and seeks in them, the GStreamer one does
    // not. The choice is read once, when the media framework first loads (a
    // video output or sink loads it too), so it is made as early as the
    // library exists; a backend chosen from outside is left alone.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // The backend's probe for a VA-API decoder makes libva print its version
    // and, without a driver, its failure, on every open; a level chosen from
    // outside is left alone.
    if (!qEnvironmentVariableIsSet("LIBVA_MESSAGING_LEVEL"))
        qputenv("LIBVA_MESSAGING_LEVEL", "0");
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
    // The backend probes each kind of hardware decoder at every open; what
    // finds none belongs in the traces, not on the terminal.
    routeFFmpegLog();
    m_player = new QMediaPlayer(this);
    m_audio = new QAudioOutput(this);
    m_player->setAudioOutput(m_audio);
    if (m_videoOutput)
        m_player->setVideoOutput(m_videoOutput);
    // The view makes its picture when a player appears and hands it over
    // here at once. The backend takes the picture's sink when it opens a
    // recording, not while one plays: the picture must be in place before
    // the source is set, or the first recording plays to a black box.
    Q_EMIT playerChanged();
}

void MeetingPlayer::setVideoOutput(QObject* output) {
    if (output == m_videoOutput)
        return;
    m_videoOutput = output;
    if (m_player)
        m_player->setVideoOutput(output);
    Q_EMIT videoOutputChanged();
}

QCoro::Task<std::optional<QString>> MeetingPlayer::openFFmpeg() {
    if (m_ffmpegOpen)
        co_return std::nullopt;
    const QPointer<MeetingPlayer> self(this);
    // Made before it is awaited: a lambda in the awaited expression itself
    // is destroyed twice by this compiler.
    QFuture<std::optional<FFmpegLoadFailure>> opening =
        QtConcurrent::run([libraries = m_ffmpegLibraries] { return FFmpegLibraries::open(libraries); });
    const std::optional<FFmpegLoadFailure> failure = co_await opening;
    if (!failure) {
        if (self)
            self->m_ffmpegOpen = true;
        co_return std::nullopt;
    }
    qCInfo(lcLibrary).noquote() << "FFmpeg could not be opened, so nothing is played:"
                                << QString::fromStdString(failure->reason);
    co_return QStringLiteral("Murlane plays recordings with FFmpeg, but could not open its library %1. "
                             "Reinstall FFmpeg's libraries, then play the recording again.")
        .arg(QString::fromStdString(failure->library));
}

bool MeetingPlayer::playFile(const QString& path) {
    if (!m_ffmpegOpen || !QFileInfo(path).isFile())
        return false;
    ensurePlayer();
    {
        // Opening the recording probes for hardware decoders, and a probe
        // that finds none may say so on standard error itself.
        const LibraryOutputCapture probes;
        m_player->stop();
        m_player->setSource(QUrl::fromLocalFile(path));
        m_player->play();
    }
    Q_EMIT playerChanged();
    return true;
}

void MeetingPlayer::pause() {
    if (m_player)
        m_player->pause();
}

void MeetingPlayer::release() {
    if (!m_player)
        return;
    QMediaPlayer* player = std::exchange(m_player, nullptr);
    QAudioOutput* audio = std::exchange(m_audio, nullptr);
    player->stop();
    // The player goes before the picture it drew into, which the view
    // removes when it hears that the player is gone.
    delete player;
    delete audio;
    Q_EMIT playerChanged();
    // The decoders freed their buffers on threads of their own, in arenas
    // the C library keeps; handing them back takes a few milliseconds. Not
    // at once: the view lets go of the picture it drew, and the backend of
    // its last frames, on later turns of the event loop, and memory freed
    // after the hand-back stays with the process until the next one (a few
    // MiB more after every play and close).
    QTimer::singleShot(returnMemoryDelay, this,
                       [] { QThreadPool::globalInstance()->start([] { returnFreedMemory(); }); });
}

} // namespace murlane
