#include "capture/LibraryLoadProbe.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The first argument that makes this program the probe.
constexpr const char* probeArgument = "--murlane-library-probe";

// The probe's word for each library: opened, or refused by the loader; then
// that it got to the end.
constexpr char openedMark = '+';
constexpr char refusedMark = '-';

void tell(char mark) {
    while (write(STDOUT_FILENO, &mark, 1) < 0 && errno == EINTR) {
    }
}

// Opens the libraries named after the probe's argument in turn, as
// FFmpegLibraries does, and ends; a library that takes the loader down ends
// it on the way, which is what the probe is for.
[[noreturn]] void runProbe(int argc, char** argv) {
    // The crash it is here to take must not leave a core file behind.
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    for (int i = 2; i < argc; ++i) {
        if (!dlopen(argv[i], RTLD_NOW | RTLD_GLOBAL)) {
            tell(refusedMark);
            _exit(0);
        }
        tell(openedMark);
    }
    _exit(0);
}

// Runs before main: a copy started as the probe never becomes the program.
// The C library hands constructors the command line.
__attribute__((constructor(101))) void probeWhenAsked(int argc, char** argv, char**) {
    if (argc >= 2 && std::strcmp(argv[1], probeArgument) == 0)
        runProbe(argc, argv);
}

std::string howItEnded(int status) {
    if (WIFSIGNALED(status)) {
        const char* signal = sigdescr_np(WTERMSIG(status));
        return std::string("opening it ended the process that tried (") +
               (signal ? signal : std::to_string(WTERMSIG(status))) + ")";
    }
    // A sanitizer catches the signal itself and ends with a status of its own.
    return "opening it ended the process that tried (exit status " + std::to_string(WEXITSTATUS(status)) +
           ")";
}

} // namespace

namespace murlane {

std::optional<FFmpegLoadFailure> LibraryLoadProbe::firstFatal(const std::vector<std::string>& libraries) {
    if (libraries.empty())
        return std::nullopt;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    // What the loader or a sanitizer says as the probe falls is no news to
    // the user: the failure is reported with the library's name.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string name = "murlane-library-probe";
    std::string argument = probeArgument;
    std::vector<char*> arguments{name.data(), argument.data()};
    std::vector<std::string> names = libraries;
    for (std::string& library : names)
        arguments.push_back(library.data());
    arguments.push_back(nullptr);
    pid_t probe = 0;
    const int started = posix_spawn(&probe, "/proc/self/exe", &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (started != 0) {
        close(pipeEnds[0]);
        return std::nullopt;
    }
    std::string said;
    char buffer[64];
    for (;;) {
        const ssize_t read = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (read > 0)
            said.append(buffer, std::size_t(read));
        else if (read == 0 || errno != EINTR)
            break;
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(probe, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return std::nullopt;
    // The library after the last one it opened took it down.
    const auto opened = std::size_t(std::count(said.begin(), said.end(), openedMark));
    return FFmpegLoadFailure{libraries[std::min(opened, libraries.size() - 1)], howItEnded(status)};
}

} // namespace murlane
