#pragma once

// Each suite's main, named in place of QTEST_MAIN / QTEST_GUILESS_MAIN.
//
// By default every suite is a program of its own and these define its main,
// exactly as Qt's macros would. The batched test build (MURLANE_UNITY_BUILD)
// compiles and links all suites of one folder as one program, which costs a
// fraction of a hundred separate compiles and links of sanitized code; there
// the macros register the suite under its file's name (tst_Foo) instead, and
// the program's main (SuiteMain.cpp) runs the one suite its first argument
// names. Each suite still runs alone in a fresh process of its own, with the
// application object it would have had and its own command line.

#include <QTest>

namespace murlane::test {

// The part of a suite's main after the command line has been handed to it.
using SuiteFunction = int (*)(int argc, char** argv);

// Adds the suite defined in sourceFile to the batched program's list; the
// base name of the file is the name it runs under. Returns true.
bool registerSuite(const char* sourceFile, SuiteFunction run);

} // namespace murlane::test

#ifdef MURLANE_BATCHED_SUITES
#define MURLANE_SUITE_ENTRY_(function)                                                                       \
    [[maybe_unused]] static const bool function##Registered =                                                \
        murlane::test::registerSuite(__FILE__, &function);
#else
#define MURLANE_SUITE_ENTRY_(function)                                                                       \
    int main(int argc, char** argv) {                                                                        \
        return function(argc, argv);                                                                         \
    }
#endif

// The body of Qt's own main for a test object, with Qt's own set-up of the
// application object. The function is named after the test object, so that
// the suites batched into one translation unit each keep theirs.
#define MURLANE_SUITE_FUNCTION_(TestObject, ...)                                                             \
    static int run##TestObject(int argc, char** argv) {                                                      \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                   \
        __VA_ARGS__                                                                                          \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }                                                                                                        \
    MURLANE_SUITE_ENTRY_(run##TestObject)

// As QTEST_MAIN: a QApplication, QGuiApplication or QCoreApplication as the
// suite links the widgets, the GUI or neither; batched, as its folder's
// program does. A suite that needs another kind than its folder's others
// names it in a main of its own.
#define MURLANE_TEST_MAIN(TestObject) MURLANE_SUITE_FUNCTION_(TestObject, QTEST_MAIN_SETUP())

// As QTEST_GUILESS_MAIN: a QCoreApplication.
#define MURLANE_TEST_GUILESS_MAIN(TestObject)                                                                \
    MURLANE_SUITE_FUNCTION_(TestObject, QTEST_QAPP_SETUP(QCoreApplication))

// A suite that sets up its process itself: function(argc, argv) is its main.
#define MURLANE_TEST_OWN_MAIN(function) MURLANE_SUITE_ENTRY_(function)
