#include "CutShortLibrary.h"

#include "capture/FFmpegLibraries.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <dlfcn.h>
#include <elf.h>

using namespace murlane;

namespace {

// The files of `libraries` that this process has mapped, as the kernel
// lists them: a library's name is the start of its file's.
QStringList mapped(const std::vector<std::string>& libraries) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(the mappings could not be read)")};
    QStringList found;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype path = line.indexOf('/');
        if (path < 0)
            continue;
        const QString file = QString::fromUtf8(line.mid(path));
        const QString name = QFileInfo(file).fileName();
        for (const std::string& library : libraries) {
            if (name.startsWith(QString::fromStdString(library)) && !found.contains(file))
                found.append(file);
        }
    }
    return found;
}

} // namespace

// FFmpeg comes with the first call the engine makes into it, not with the
// program: a program that never records never loads it.
class tst_FFmpegLibraries : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Some of the libraries FFmpeg pulls in allocate as they load and
        // never free. Closed again with it, what they hold is lost, and the
        // leak checker cannot even name them then: they stay, as they do
        // in a program that has opened FFmpeg once.
        for (const char* library : {"libpixman-1.so.0", "libgcrypt.so.20", "libgomp.so.1"})
            dlopen(library, RTLD_NOW | RTLD_NODELETE);
    }

    // A library that cannot be opened is named, with the loader's reason, and
    // nothing is loaded: the libraries opened before it are closed again, so
    // none of them stays in the process, which refuses its work and goes on.
    // The call that then opens them comes in the case after.
    void aLibraryThatCannotBeOpenedIsNamed() {
        const std::vector<std::string> own = FFmpegLibraries::names();
        QVERIFY(!own.empty());
        QCOMPARE(mapped(own), QStringList());
        std::vector<std::string> libraries = own;
        libraries.push_back("libavformat.so.0-missing");
        const std::optional<FFmpegLoadFailure> failure = FFmpegLibraries::open(libraries);
        QVERIFY(failure);
        QCOMPARE(failure->library, std::string("libavformat.so.0-missing"));
        QVERIFY2(failure->reason.find("libavformat.so.0-missing") != std::string::npos,
                 failure->reason.c_str());
        QVERIFY(!FFmpegLibraries::loaded());
        QCOMPARE(mapped(own), QStringList());
        // The build's own names open; only a check, the first call still loads them.
        QCOMPARE(FFmpegLibraries::open(FFmpegLibraries::names()).has_value(), false);
        QVERIFY(!FFmpegLibraries::loaded());
        QCOMPARE(mapped(own), QStringList());
    }

    void loadedByTheFirstCall() {
        QVERIFY(!FFmpegLibraries::loaded());
        const int level = av_log_get_level();
        QVERIFY(FFmpegLibraries::loaded());
        // The calls after go to the same functions, of every library.
        av_log_set_level(AV_LOG_ERROR);
        QCOMPARE(av_log_get_level(), AV_LOG_ERROR);
        av_log_set_level(level);
        const AVCodec* aac = avcodec_find_encoder_by_name("aac");
        QVERIFY(aac);
        AVCodecContext* context = avcodec_alloc_context3(aac);
        QVERIFY(context);
        QCOMPARE(context->codec_id, AV_CODEC_ID_AAC);
        avcodec_free_context(&context);
        QCOMPARE(context, nullptr);
    }

    // A file in the library's place that cannot be one is refused by name,
    // and this process goes on: a copy of the real libavcodec cut short (the
    // loader maps it whole and falls on the first page past its end), a text,
    // and a library of another machine's word size.
    void aFileThatIsNoLibraryIsRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("cut short") << QStringLiteral("cut short");
        QTest::newRow("not a library") << QStringLiteral("text");
        QTest::newRow("another word size") << QStringLiteral("32-bit");
    }
    void aFileThatIsNoLibraryIsRefused() {
        QFETCH(QString, kind);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("libavcodec.so.59"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (kind == QLatin1String("cut short")) {
            file.close();
            QVERIFY(CutShortLibrary::write(
                CutShortLibrary::nameOf(FFmpegLibraries::names(), "libavcodec").c_str(), path));
        } else if (kind == QLatin1String("text")) {
            file.write("INPUT ( libavcodec.so.59.37.100 )\n");
        } else {
            Elf32_Ehdr header{};
            std::memcpy(header.e_ident, ELFMAG, SELFMAG);
            header.e_ident[EI_CLASS] = ELFCLASS32;
            header.e_ident[EI_DATA] = ELFDATA2LSB;
            header.e_ident[EI_VERSION] = EV_CURRENT;
            header.e_type = ET_DYN;
            header.e_machine = EM_386;
            header.e_version = EV_CURRENT;
            header.e_ehsize = sizeof header;
            file.write(reinterpret_cast<const char*>(&header), sizeof header);
        }
        file.close();

        const std::optional<FFmpegLoadFailure> failure = FFmpegLibraries::open({path.toStdString()});
        QVERIFY(failure);
        QCOMPARE(QString::fromStdString(failure->library), path);
        QVERIFY(!failure->reason.empty());
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY(!maps.readAll().contains(folder.path().toUtf8()));
    }
};

QTEST_GUILESS_MAIN(tst_FFmpegLibraries)
#include "tst_FFmpegLibraries.moc"
