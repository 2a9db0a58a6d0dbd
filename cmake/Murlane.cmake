# Helpers that keep every layer's and every suite's CMakeLists.txt short.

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
endfunction()

# murlane_add_test(<name> SOURCES ... [LINKS ...] [TIMEOUT seconds] [LABELS ...] [RESOURCE_LOCK ...])
# One QtTest suite, registered with CTest under its own name. Suites that share
# a real device of the test environment (the sound server's sinks, the X
# display's contents) name it in RESOURCE_LOCK so CTest never runs them at once.
function(murlane_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS;LABELS;RESOURCE_LOCK" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LINKS})
    target_compile_definitions(${name} PRIVATE
        MURLANE_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
        MURLANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
    if(ARG_RESOURCE_LOCK)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
    endif()
endfunction()

# murlane_add_layer_tests(LINKS ... [TIMEOUT seconds] [RESOURCE_LOCK ...])
# One suite per tst_*.cpp in the calling folder, each linked with the test
# support library and LINKS.
function(murlane_add_layer_tests)
    cmake_parse_arguments(ARG "" "TIMEOUT" "LINKS;RESOURCE_LOCK" ${ARGN})
    file(GLOB suites CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    foreach(suite IN LISTS suites)
        get_filename_component(name ${suite} NAME_WE)
        murlane_add_test(${name} SOURCES ${suite} LINKS murlane_test_support ${ARG_LINKS}
            TIMEOUT ${ARG_TIMEOUT} RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endforeach()
endfunction()
