#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

namespace murlane {

// What the libraries under the program write through Qt's log
// ("murlane.libraries"): Qt's media backend reports its probe for hardware
// decoders on every play, at the default level, and Qt's desktop services
// name the whole address they could not open. Such lines are traces, off by
// default like ours.
Q_DECLARE_LOGGING_CATEGORY(lcLibraries)

// How a message of another's is logged: as it came, or as a trace of
// lcLibraries. The addresses in it lose their query, fragment and user
// name and password (redactedAddresses()), which may carry a sign-in's
// state, a token or a key.
struct LibraryMessage {
    bool trace = false;
    QString text;
};
LibraryMessage libraryMessage(QtMsgType type, const char* category, const QString& text);

// Puts libraryMessage() in front of the message handler in place, for the
// whole process, once; the program's own categories ("murlane.*") pass as
// they are but for the same redaction of addresses.
void routeLibraryMessages();

// Around a call into a library that writes to standard error on its own:
// Qt's media backend, opening a recording, probes for hardware decoders, and
// libvdpau prints its failure to find a driver. While this lives, the
// process's standard error goes to a buffer; at its end the lines known as
// such chatter become traces of lcLibraries and the rest goes on to standard
// error as it came. Keep it around short calls: other threads' lines wait in
// it too. Addresses in the lines passed on are redacted as above.
class LibraryOutputCapture {
public:
    LibraryOutputCapture();
    ~LibraryOutputCapture();
    LibraryOutputCapture(const LibraryOutputCapture&) = delete;
    LibraryOutputCapture& operator=(const LibraryOutputCapture&) = delete;

    // Whether a line written to standard error by a library is its chatter.
    static bool isChatter(const QByteArray& line);

private:
    int m_savedError = -1;
    int m_buffer = -1;
};

} // namespace murlane
