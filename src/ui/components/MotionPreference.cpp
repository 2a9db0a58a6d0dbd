/*
 * Settles whether motion is reduced, from an environment word or else from the output of a child
 * process read asynchronously. The constructor either fixes the override or starts the first read
 * through refresh(); the process's signals then end in finishRead(), which updates the state and
 * announces it. A non-null m_read marks a read in progress, so at most one runs at a time.
 */
#include "ui/components/MotionPreference.h"

#include <QLoggingCategory>
#include <QProcess>

namespace murlane {

namespace {

Q_LOGGING_CATEGORY(lcMotion, "murlane.ui.motion")

constexpr auto overrideVariable = "MURLANE_REDUCE_MOTION";

} // namespace

MotionPreference::MotionPreference(QObject* parent)
    : MotionPreference(Source{}, parent) {}

// m_override is parsed from m_source, so m_source must stay declared before it in the class.
MotionPreference::MotionPreference(Source source, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
    , m_override(parseOverride(m_source.environment.value(QString::fromLatin1(overrideVariable)))) {
    if (m_override)
        m_reduced = *m_override;
    else
        refresh();
}

MotionPreference::~MotionPreference() {
    if (m_read) {
        // The answer no longer matters; do not let the process outlive us.
        m_read->disconnect(this);
        // The disconnect has to come first: waitForFinished() can emit finished(), which would
        // call finishRead() on an object being destroyed. The wait blocks for at most a second.
        m_read->kill();
        m_read->waitForFinished(1000);
        delete m_read;
    }
}

std::optional<bool> MotionPreference::parseOverride(const QString& value) {
    const QString word = value.trimmed().toLower();
    if (word == QLatin1String("1") || word == QLatin1String("true") || word == QLatin1String("yes") ||
        word == QLatin1String("on"))
        return true;
    if (word == QLatin1String("0") || word == QLatin1String("false") || word == QLatin1String("no") ||
        word == QLatin1String("off"))
        return false;
    return std::nullopt;
}

// Trimming drops the line end, so "true\n" matches; unlike the override, the match is
// case-sensitive.
std::optional<bool> MotionPreference::parseBoolean(const QByteArray& output) {
    const QByteArray word = output.trimmed();
    if (word == "true")
        return true;
    if (word == "false")
        return false;
    return std::nullopt;
}

void MotionPreference::refresh() {
    if (m_override || m_read)
        return;
    auto* process = new QProcess(this);
    m_read = process;
    process->setProcessEnvironment(m_source.environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        const bool answered = status == QProcess::NormalExit && exitCode == 0;
        if (!answered)
            qCDebug(lcMotion).noquote() << "no animation setting:"
                                        << QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
        // A crash or a non-zero exit code discards whatever was printed and counts as no answer.
        finishRead(answered ? parseBoolean(process->readAllStandardOutput()) : std::nullopt);
    });
    // A crash also ends in finished(); only a program that never started
    // ends here alone. Queued: start() reports that before it returns.
    connect(
        process, &QProcess::errorOccurred, this,
        [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                finishRead(std::nullopt);
        },
        Qt::QueuedConnection);
    process->start(m_source.program, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                                      QStringLiteral("enable-animations")});
}

void MotionPreference::finishRead(std::optional<bool> animationsEnabled) {
    if (m_read) {
        // This can run inside the process's own finished() signal, so deletion waits for the event
        // loop. Clearing m_read at once lets a slot on the signals below call refresh() again.
        m_read->deleteLater();
        m_read.clear();
    }
    // The setting is the inverse of the result: false gives reduced, while true or no answer gives
    // not reduced, even if an earlier read had said otherwise.
    const bool reduced = !animationsEnabled.value_or(true);
    if (reduced != m_reduced) {
        m_reduced = reduced;
        Q_EMIT reducedChanged();
    }
    Q_EMIT readFinished();
}

} // namespace murlane
