#include "capture/LibraryLoadProbe.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The program the probe's loader starts once the libraries are in: it does
// nothing, and every Debian system has it.
constexpr const char* emptyProgram = "/bin/true";

// The dynamic loader this program was started with, as its program header
// names it; empty when it names none.
std::string ownLoader() {
    std::string loader;
    dl_iterate_phdr(
        [](dl_phdr_info* object, std::size_t, void* found) -> int {
            // The first object is the program itself.
            for (ElfW(Half) i = 0; i < object->dlpi_phnum; ++i) {
                if (object->dlpi_phdr[i].p_type == PT_INTERP)
                    *static_cast<std::string*>(found) =
                        reinterpret_cast<const char*>(object->dlpi_addr + object->dlpi_phdr[i].p_vaddr);
            }
            return 1;
        },
        &loader);
    return loader;
}

// The folders this program's loader looks in for a library it is asked for
// by name, in its order, but for its cache and default folders, which every
// program shares: those of the environment it was started with and the
// program's own run paths. Joined as LD_LIBRARY_PATH joins them.
std::string ownSearchPath() {
    void* program = dlopen(nullptr, RTLD_LAZY);
    Dl_serinfo size;
    if (!program)
        return {};
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0) {
        dlclose(program);
        return {};
    }
    std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
    const bool read =
        dlinfo(program, RTLD_DI_SERINFOSIZE, info) == 0 && dlinfo(program, RTLD_DI_SERINFO, info) == 0;
    dlclose(program);
    if (!read)
        return {};
    std::string path;
    for (unsigned int i = 0; i < info->dls_cnt; ++i) {
        if (info->dls_serpath[i].dls_flags & LA_SER_DEFAULT)
            continue;
        if (!path.empty())
            path += ':';
        path += info->dls_serpath[i].dls_name;
    }
    return path;
}

// How the probe that opened `libraries` ended: its wait status, none when it
// could not be run.
std::optional<int> probe(const std::string& loader, const std::string& searchPath,
                         const std::vector<std::string>& libraries) {
    std::string preloaded;
    for (const std::string& library : libraries)
        preloaded += (preloaded.empty() ? "" : " ") + library;
    std::string option = "--preload";
    std::string program = emptyProgram;
    std::string name = loader;
    std::vector<char*> arguments{name.data(), option.data(), preloaded.data(), program.data(), nullptr};
    // Nothing of this program's environment but what finds and binds the
    // libraries: it is read here without the lock that guards its changes.
    std::string folders = "LD_LIBRARY_PATH=" + searchPath;
    std::string bindNow = "LD_BIND_NOW=1";
    std::vector<char*> environment{folders.data(), bindNow.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // What the loader says of a library it refuses is said again when it is
    // opened here; what it says as it falls is no news to the user.
    for (const int output : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, output, "/dev/null", output ? O_WRONLY : O_RDONLY, 0);
    pid_t child = 0;
    const int started =
        posix_spawn(&child, loader.c_str(), &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return std::nullopt;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    return status;
}

// Only a signal is the loader falling: a loader that would not run the
// probe ends with a status of its own, and it skips what it refuses.
bool fatal(const std::optional<int>& status) {
    return status && WIFSIGNALED(*status);
}

} // namespace

namespace murlane {

std::optional<FFmpegLoadFailure> LibraryLoadProbe::firstFatal(const std::vector<std::string>& libraries) {
    const std::string loader = ownLoader();
    if (loader.empty() || libraries.empty())
        return std::nullopt;
    for (const std::string& library : libraries) {
        // The loader's list of libraries to preload has no room for these.
        if (library.empty() || library.find_first_of(" :") != std::string::npos)
            return std::nullopt;
    }
    const std::string searchPath = ownSearchPath();
    const std::optional<int> all = probe(loader, searchPath, libraries);
    if (!fatal(all))
        return std::nullopt;
    // Which one it was: the last of the shortest run of them that falls too.
    std::size_t culprit = libraries.size() - 1;
    std::optional<int> status = all;
    for (std::size_t count = 1; count < libraries.size(); ++count) {
        const std::optional<int> first =
            probe(loader, searchPath, {libraries.begin(), libraries.begin() + count});
        if (fatal(first)) {
            culprit = count - 1;
            status = first;
            break;
        }
    }
    const char* signal = sigdescr_np(WTERMSIG(*status));
    return FFmpegLoadFailure{libraries[culprit], std::string("opening it ended the process that tried (") +
                                                     (signal ? signal : std::to_string(WTERMSIG(*status))) +
                                                     ")"};
}

} // namespace murlane
