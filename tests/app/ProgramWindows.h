#pragma once

// The real program's windows as a person meets them: read through the
// accessibility tree (as a screen reader reads them) and clicked where that
// tree says a button is drawn. The tree's own press action does not reach the
// clicked() of Qt Quick's template buttons, so the pointer goes there instead.
//
// Every read of the tree is a run of blocking calls into the program: the
// calling thread serves nothing else meanwhile. Whatever must keep running
// while a test reads the windows (a double the program talks to, a picture
// that keeps moving) belongs on another thread or in another process.
#include "AccessibleTree.h"
#include "RealProgram.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <optional>

namespace murlane::realprogram {

// Runs a command-line tool of the test environment to its end.
inline bool runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Every file under a folder, as paths relative to it.
inline QStringList filesUnder(const QString& folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    return files;
}

// A fragmented MP4 of a few seconds of picture and tone, as the recorder
// writes them, at `path`; its bytes, empty when it could not be made.
inline QByteArray makeRecording(const QString& path) {
    const bool made = runTool(QStringLiteral("ffmpeg"), {"-y",
                                                         "-loglevel",
                                                         "error",
                                                         "-f",
                                                         "lavfi",
                                                         "-i",
                                                         "testsrc=size=320x240:rate=25:duration=3",
                                                         "-f",
                                                         "lavfi",
                                                         "-i",
                                                         "sine=frequency=440:duration=3",
                                                         "-c:v",
                                                         "libx264",
                                                         "-g",
                                                         "25",
                                                         "-c:a",
                                                         "aac",
                                                         "-movflags",
                                                         "+frag_keyframe+empty_moov+default_base_moof",
                                                         "-shortest",
                                                         path});
    QFile file(path);
    return made && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The program's environment for a journey: its windows readable through the
// accessibility tree, and every service it talks to on loopback. Updates point
// at a port where nothing listens; transcription, notes and the bucket at
// their doubles.
inline QProcessEnvironment journeyEnvironment(const QTemporaryDir& home, const QUrl& assemblyAI,
                                              const QUrl& openAI, int s3Port) {
    QProcessEnvironment environment = realprogram::environment(home);
    for (const QString& entry : AccessibleTree::environment())
        environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    for (const char* name : {"MURLANE_TEST_UPDATE_FEED_URL", "MURLANE_TEST_RELEASE_API_URL"})
        environment.insert(QString::fromLatin1(name), QStringLiteral("https://127.0.0.1:9/"));
    environment.insert(QStringLiteral("MURLANE_TEST_ASSEMBLYAI_URL"), assemblyAI.toString());
    environment.insert(QStringLiteral("MURLANE_TEST_OPENAI_URL"), openAI.toString());
    environment.insert(QStringLiteral("MURLANE_TEST_CA_FILE"),
                       TestHttpServer::certificateFolder() + QStringLiteral("/ca.pem"));
    environment.insert(QStringLiteral("MURLANE_TEST_R2_ENDPOINT"),
                       QStringLiteral("http://127.0.0.1:%1").arg(s3Port));
    return environment;
}

class ProgramWindows {
public:
    // Finds the accessibility bus; false with errorText() when there is none.
    bool connect() { return m_tree.connect(); }
    QString errorText() const { return m_tree.errorText(); }
    // The process whose windows are read; it must outlive every call.
    void setProcess(const QProcess* program) { m_program = program; }

    std::optional<AccessibleTree::Node> window(const QString& title) {
        return m_tree.window(m_program->processId(), title);
    }

    // Where a node is drawn on screen.
    QRect extents(const AccessibleTree::Node& node) { return m_tree.extents(node); }

    // Clicks the middle of a place on screen, with the window that shows it
    // brought to the top first: the test display has no window manager, so a
    // window opened later covers the ones before it.
    static bool click(const QString& windowTitle, const QRect& place, int button = 1) {
        if (place.isEmpty())
            return false;
        const QString exactTitle =
            QLatin1Char('^') + QRegularExpression::escape(windowTitle) + QLatin1Char('$');
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                 exactTitle, QStringLiteral("windowraise"), QStringLiteral("%@")});
        const QPoint centre = place.center();
        return runTool(QStringLiteral("xdotool"),
                       {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                        QStringLiteral("click"), QString::number(button)});
    }

    // Waits for a window to offer a button with this label, and presses it.
    bool press(const QString& windowTitle, const QString& label, int timeoutMs = 60000) {
        return QTest::qWaitFor(
            [&] {
                const std::optional<AccessibleTree::Node> shown = window(windowTitle);
                if (!shown)
                    return false;
                const std::optional<AccessibleTree::Node> button = AccessibleTree::findButton(*shown, label);
                return button && click(windowTitle, m_tree.extents(*button));
            },
            timeoutMs);
    }

    enum class Match { part, whole };

    // Waits until a window shows a text that contains `part` (or is `part`,
    // with Match::whole); that text, or empty.
    QString waitForText(const QString& windowTitle, const QString& part, int timeoutMs = 90000,
                        Match match = Match::part) {
        QString found;
        const bool appeared = QTest::qWaitFor(
            [&] {
                const std::optional<AccessibleTree::Node> shown = window(windowTitle);
                if (!shown)
                    return false;
                for (const QString& text : AccessibleTree::texts(*shown)) {
                    if (match == Match::whole ? text == part : text.contains(part)) {
                        found = text;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return appeared ? found : QString();
    }

    // Everything a window shows, for a failure's message.
    QString texts(const QString& windowTitle) {
        const std::optional<AccessibleTree::Node> shown = window(windowTitle);
        if (shown)
            return AccessibleTree::texts(*shown).join(QStringLiteral(" | "));
        QStringList titles;
        for (const AccessibleTree::Node& node : m_tree.windows(m_program->processId()))
            titles.append(node.name);
        return QStringLiteral("(no window \"%1\"; shown: %2)")
            .arg(windowTitle, titles.join(QStringLiteral(", ")));
    }

private:
    AccessibleTree m_tree;
    const QProcess* m_program = nullptr;
};

} // namespace murlane::realprogram
