# Helpers that keep every layer's and every suite's CMakeLists.txt short.

# murlane_batch_sources(<target>)
# With MURLANE_UNITY_BUILD, compiles the target's sources in batches.
function(murlane_batch_sources target)
    if(MURLANE_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
        # A batch includes the sources as if they were headers, and GCC then
        # takes the file-local types they use for a header's, which it warns about.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()

# murlane_add_library(<layer> SOURCES ... [LINKS ...])
# One static library per src/ folder, named murlane_<layer>. LINKS names what
# the layer may use; nothing else is reachable from it.
function(murlane_add_library layer)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    set(target murlane_${layer})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_LINKS})
    target_compile_definitions(${target} PUBLIC
        MURLANE_DEV_VARIANT=$<BOOL:${MURLANE_DEV_VARIANT}>)
    murlane_batch_sources(${target})
endfunction()

# murlane_add_test(<name> SOURCES ... [LINKS ...] [TIMEOUT seconds] [LABELS ...] [RESOURCE_LOCK ...]
#                  [WRAPPER command...])
# One QtTest suite, registered with CTest under its own name. Suites that share
# a real device of the test environment (the sound server's sinks, the X
# display's contents) name it in RESOURCE_LOCK so CTest never runs them at once.
# WRAPPER runs the suite through a command that starts services only it needs.
#
# With MURLANE_BATCH_SUITES (tests/CMakeLists.txt), a suite whose one source names its main through
# tests/support/SuiteMain.h is compiled and linked into its folder's program
# (suites_<folder>), in one batch with the folder's other suites, and CTest
# runs it as `suites_<folder> <name>`: one test per suite as before, each in
# a process of its own. A suite with a main of its own stays a program of its
# own. So the build of a suite's target is reached through
# murlane_suite_target(), never through the suite's name.
function(murlane_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS;LABELS;RESOURCE_LOCK;WRAPPER" ${ARGN})
    set(batched OFF)
    list(LENGTH ARG_SOURCES source_count)
    if(MURLANE_BATCH_SUITES AND source_count EQUAL 1)
        # Whether it registers itself decides where it goes: read again at
        # each change of the file.
        file(STRINGS ${ARG_SOURCES} registration REGEX "^MURLANE_[A-Z_]*TEST_[A-Z_]*MAIN\\(" LIMIT_COUNT 1)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_SOURCES})
        if(registration)
            set(batched ON)
        endif()
    endif()
    if(batched)
        file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
        string(REPLACE "/" "_" folder "${folder}")
        set(target suites_${folder})
        if(NOT TARGET ${target})
            murlane_add_suite_program(${target})
        endif()
        target_sources(${target} PRIVATE ${ARG_SOURCES})
        set(command ${ARG_WRAPPER} $<TARGET_FILE:${target}> ${name})
    else()
        set(target ${name})
        add_executable(${target} ${ARG_SOURCES})
        murlane_suite_target_setup(${target})
        set(command ${ARG_WRAPPER} $<TARGET_FILE:${target}>)
    endif()
    set_property(GLOBAL PROPERTY MURLANE_SUITE_TARGET_${name} ${target})
    target_link_libraries(${target} PRIVATE ${ARG_LINKS})
    add_test(NAME ${name} COMMAND ${command})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
    # ctest's TIMEOUT bounds each suite, as long as it may take on a busy
    # machine. QtTest's own watchdog (five minutes a test function) would end
    # a long suite early: Qt 6.4's misses the start of a test function that
    # follows a long data-driven one, and counts from the earlier start.
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=1800000")
    if(ARG_RESOURCE_LOCK)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
    endif()
endfunction()

# murlane_suite_target(<variable> <suite>)
# Sets <variable> to the target that builds the suite: the suite's own
# program, or in the batched build its folder's program. Compile definitions,
# links and dependencies a suite needs beyond its folder's go there; in the
# batched build its folder's other suites see them too, so no two suites of a
# folder may give one definition different values.
function(murlane_suite_target variable suite)
    get_property(target GLOBAL PROPERTY MURLANE_SUITE_TARGET_${suite})
    if(NOT target)
        message(FATAL_ERROR "No suite named ${suite}")
    endif()
    set(${variable} ${target} PARENT_SCOPE)
endfunction()

# What every suite's program gets, alone or batched.
function(murlane_suite_target_setup target)
    # The shared engine (tests/CMakeLists.txt) comes first on the link line:
    # every symbol it holds is then taken from it, and the static libraries
    # behind it add nothing.
    if(TARGET murlane_test_engine AND MURLANE_SUITES_LOAD_ENGINE)
        target_link_libraries(${target} PRIVATE murlane_test_engine)
    endif()
    target_link_libraries(${target} PRIVATE Qt6::Test)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
    target_compile_definitions(${target} PRIVATE
        MURLANE_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
        MURLANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# The program of one folder's batched suites: all of them in as few
# translation units as the compiler's memory allows, and the one main that
# picks the suite to run.
function(murlane_add_suite_program target)
    add_executable(${target} $<TARGET_OBJECTS:murlane_suite_main>)
    murlane_suite_target_setup(${target})
    target_compile_definitions(${target} PRIVATE MURLANE_BATCHED_SUITES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MURLANE_SUITE_BATCH_SIZE})
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# murlane_add_layer_tests(LINKS ... [TIMEOUT seconds] [RESOURCE_LOCK ...] [EXCLUDE suites...])
# One suite per tst_*.cpp in the calling folder (but those EXCLUDE names),
# each linked with the test support library and LINKS. Suites named
# tst_Portal* record through the screen-sharing portal and run beside their
# own portal stack (tests/env/with-portal); suites named tst_Gnome* beside a
# headless GNOME desktop of their own (tests/env/with-gnome), showing it
# murlane-screen-marks.
function(murlane_add_layer_tests)
    cmake_parse_arguments(ARG "" "TIMEOUT" "LINKS;RESOURCE_LOCK;EXCLUDE" ${ARGN})
    file(GLOB suites CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    foreach(suite IN LISTS suites)
        get_filename_component(name ${suite} NAME_WE)
        if(name IN_LIST ARG_EXCLUDE)
            continue()
        endif()
        set(wrapper)
        set(helper)
        if(name MATCHES "^tst_Portal")
            set(wrapper ${PROJECT_SOURCE_DIR}/tests/env/with-portal $<TARGET_FILE:murlane-screencast-backend>)
            set(helper murlane-screencast-backend)
        elseif(name MATCHES "^tst_Gnome")
            set(wrapper ${PROJECT_SOURCE_DIR}/tests/env/with-gnome)
            set(helper murlane-screen-marks)
        endif()
        murlane_add_test(${name} SOURCES ${suite} LINKS murlane_test_support ${ARG_LINKS}
            TIMEOUT ${ARG_TIMEOUT} RESOURCE_LOCK ${ARG_RESOURCE_LOCK} WRAPPER ${wrapper})
        if(helper)
            murlane_suite_target(target ${name})
            add_dependencies(${target} ${helper})
            target_compile_definitions(${target} PRIVATE
                MURLANE_SCREEN_MARKS="$<TARGET_FILE:murlane-screen-marks>")
        endif()
    endforeach()
endfunction()

# murlane_add_qml_module(<folder> URI <uri> [QML_FILES ...] [SOURCES ...] [RESOURCES ...] [LINKS ...])
# One window folder of the ui layer (src/ui/<folder>) as a static library,
# murlane_ui_<folder>, that is also the QML module <uri>. Its static QML
# plugin is imported by murlane_ui (src/ui/CMakeLists.txt), so a program or a
# test that links murlane_ui and calls murlane::importQmlModules() can
# `import <uri>` with no further set-up.
function(murlane_add_qml_module folder)
    cmake_parse_arguments(ARG "" "URI" "QML_FILES;SOURCES;RESOURCES;LINKS" ${ARGN})
    set(target murlane_ui_${folder})
    qt_add_library(${target} STATIC)
    string(REPLACE "." "/" uri_path ${ARG_URI})
    qt_add_qml_module(${target}
        URI ${ARG_URI}
        VERSION 1.0
        RESOURCE_PREFIX /qt/qml
        OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/qml/${uri_path}
        QML_FILES ${ARG_QML_FILES}
        SOURCES ${ARG_SOURCES}
        RESOURCES ${ARG_RESOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC Qt6::Core Qt6::Gui Qt6::Qml Qt6::Quick ${ARG_LINKS})
    target_compile_definitions(${target} PUBLIC
        MURLANE_DEV_VARIANT=$<BOOL:${MURLANE_DEV_VARIANT}>)
    murlane_batch_sources(${target})
    string(REPLACE "." "_" plugin_class ${ARG_URI})
    set_property(GLOBAL APPEND PROPERTY MURLANE_QML_MODULES "${target}")
    set_property(GLOBAL APPEND PROPERTY MURLANE_QML_PLUGIN_CLASSES "${plugin_class}Plugin")
endfunction()
