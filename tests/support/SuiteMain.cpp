// The main of a batched test program (see SuiteMain.h): runs the suite its
// first argument names, with the command line that suite would have had as a
// program of its own.

#include "SuiteMain.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace murlane::test {

namespace {

// Filled by the suites' static initialisers, in no particular order: built on
// first use so that it exists before the first of them runs.
std::map<std::string, SuiteFunction>& suites() {
    static std::map<std::string, SuiteFunction> registered;
    return registered;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

void listSuites(const char* program) {
    std::fprintf(stderr, "Usage: %s <suite> [QtTest options]\nSuites:\n", program);
    for (const auto& [name, run] : suites())
        std::fprintf(stderr, "  %s\n", name.c_str());
}

} // namespace

bool registerSuite(const char* sourceFile, SuiteFunction run) {
    const std::string name = baseName(sourceFile);
    if (!suites().emplace(name, run).second) {
        std::fprintf(stderr, "Two suites are named %s\n", name.c_str());
        std::abort();
    }
    return true;
}

} // namespace murlane::test

int main(int argc, char** argv) {
    using murlane::test::suites;
    if (argc < 2) {
        murlane::test::listSuites(argv[0]);
        return 2;
    }
    const auto suite = suites().find(argv[1]);
    if (suite == suites().end()) {
        std::fprintf(stderr, "No suite named %s\n", argv[1]);
        murlane::test::listSuites(argv[0]);
        return 2;
    }
    // The suite's own name in place of the program's, as Qt takes the
    // application's name (and with it settings and data folders) from it.
    std::string program = argv[0];
    const std::size_t slash = program.find_last_of('/');
    program = (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + suite->first;
    std::vector<char*> arguments{program.data()};
    std::copy(argv + 2, argv + argc, std::back_inserter(arguments));
    arguments.push_back(nullptr);
    return suite->second(argc - 1, arguments.data());
}
