#include "core/LibraryMessages.h"

#include "core/RedactedAddresses.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace murlane {

Q_LOGGING_CATEGORY(lcLibraries, "murlane.libraries")

namespace {

QtMessageHandler previousHandler = nullptr;

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const char* category = context.category ? context.category : "default";
    if (startsWith(category, "murlane.")) {
        // Our own lines carry addresses too, inside the messages of errors.
        previousHandler(type, context, redactedAddresses(message));
        return;
    }
    const LibraryMessage routed = libraryMessage(type, category, message);
    if (!routed.trace) {
        previousHandler(type, context, routed.text);
        return;
    }
    if (!lcLibraries().isDebugEnabled())
        return;
    const QMessageLogContext ours(context.file, context.line, context.function, lcLibraries().categoryName());
    previousHandler(QtDebugMsg, ours, QStringLiteral("%1: %2").arg(QLatin1String(category), routed.text));
}

} // namespace

LibraryMessage libraryMessage(QtMsgType type, const char* category, const QString& text) {
    LibraryMessage routed{false, redactedAddresses(text)};
    // Lines written with a bare qDebug(): among the libraries we load, Qt's
    // FFmpeg backend ("Checking HW context", "Could not create hw context").
    if (type == QtDebugMsg && std::strcmp(category, "default") == 0)
        routed.trace = true;
    // The desktop services found no browser; the sign-in says so itself and
    // offers the address to copy.
    if (text.startsWith(QLatin1String("Unable to detect a web browser to launch")))
        routed.trace = true;
    // The media backend's notes on its own working; its warnings stay.
    if ((type == QtDebugMsg || type == QtInfoMsg) && startsWith(category, "qt.multimedia"))
        routed.trace = true;
    return routed;
}

void routeLibraryMessages() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        // Qt answers its own handler when none was installed before.
        previousHandler = qInstallMessageHandler(&handle);
    });
}

LibraryOutputCapture::LibraryOutputCapture() {
    std::fflush(stderr);
    m_buffer = memfd_create("murlane-library-output", MFD_CLOEXEC);
    if (m_buffer < 0)
        return;
    m_savedError = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (m_savedError < 0 || dup2(m_buffer, STDERR_FILENO) < 0) {
        if (m_savedError >= 0)
            close(m_savedError);
        close(m_buffer);
        m_savedError = m_buffer = -1;
    }
}

LibraryOutputCapture::~LibraryOutputCapture() {
    if (m_buffer < 0)
        return;
    std::fflush(stderr);
    dup2(m_savedError, STDERR_FILENO);
    close(m_savedError);
    QByteArray written;
    char block[4096];
    for (off_t offset = 0;;) {
        const ssize_t count = pread(m_buffer, block, sizeof block, offset);
        if (count <= 0)
            break;
        written.append(block, count);
        offset += count;
    }
    close(m_buffer);
    QByteArray passed;
    for (const QByteArray& line : written.split('\n')) {
        if (line.isEmpty())
            continue;
        if (isChatter(line)) {
            qCDebug(lcLibraries, "%s", line.constData());
            continue;
        }
        const QString text = QString::fromUtf8(line);
        const QString redacted = redactedAddresses(text);
        passed += (redacted == text ? line : redacted.toUtf8()) + '\n';
    }
    for (qsizetype offset = 0; offset < passed.size();) {
        const ssize_t count =
            write(STDERR_FILENO, passed.constData() + offset, size_t(passed.size() - offset));
        if (count <= 0)
            break;
        offset += count;
    }
}

bool LibraryOutputCapture::isChatter(const QByteArray& line) {
    // libvdpau, when no driver of the display's kind is installed.
    return line.startsWith("Failed to open VDPAU backend");
}

} // namespace murlane
