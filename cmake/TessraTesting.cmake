# tessra_add_gtest(<name> LABEL <label> SOURCES ... [LIBS ...] [MAIN plain|core|gui] [SERIAL]
#                  [RESOURCE_LOCK <name>])
#
# Builds one GoogleTest executable and registers its tests with CTest under the
# module's label. MAIN selects the entry point: "plain" (gtest_main), "core"
# (a QCoreApplication), "gui" (a QApplication on the offscreen platform) or
# "own" (the sources bring their main, for tests that need another platform).
# SERIAL runs the tests alone, for tests of shared session services (the
# keyring) that other tests running at the same time disturb. RESOURCE_LOCK
# keeps the tests from running beside other tests that take the same lock (a
# bus-activated service that some of them stop).
include(GoogleTest)
enable_testing()

function(tessra_add_gtest name)
    if(NOT TESSRA_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "SERIAL" "LABEL;MAIN;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_LABEL)
        message(FATAL_ERROR "tessra_add_gtest(${name}): LABEL is required")
    endif()
    if(NOT ARG_MAIN)
        set(ARG_MAIN plain)
    endif()

    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock)
    if(ARG_MAIN STREQUAL "plain")
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    elseif(ARG_MAIN STREQUAL "core")
        target_link_libraries(${name} PRIVATE tessra_test_main_core)
    elseif(ARG_MAIN STREQUAL "gui")
        target_link_libraries(${name} PRIVATE tessra_test_main_gui)
    elseif(ARG_MAIN STREQUAL "own")
        target_link_libraries(${name} PRIVATE GTest::gtest)
    else()
        message(FATAL_ERROR "tessra_add_gtest(${name}): unknown MAIN ${ARG_MAIN}")
    endif()

    set(serial FALSE)
    if(ARG_SERIAL)
        set(serial TRUE)
    endif()
    set(lock_property)
    if(ARG_RESOURCE_LOCK)
        set(lock_property RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    # One value per property: a list here would be split into further
    # key/value pairs and silently drop the properties after it.
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES
            LABELS ${ARG_LABEL}
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
            TIMEOUT 300
            RUN_SERIAL ${serial}
            ${lock_property})
endfunction()

# tessra_add_journey(<name> SCRIPT <file.py> [TIMEOUT <seconds>] [RESOURCE_LOCK <name>])
#
# Registers a journey (label "journeys"): a Python script, run by
# testing/journeys/run-journey in a network namespace and session of its own,
# that starts the shipped programs from this build (TESSRA_BIN_DIR) and drives
# them as a user does (testing/journeys/README.md).
function(tessra_add_journey name)
    if(NOT TESSRA_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "SCRIPT;TIMEOUT;RESOURCE_LOCK" "" ${ARGN})
    if(NOT ARG_SCRIPT)
        message(FATAL_ERROR "tessra_add_journey(${name}): SCRIPT is required")
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    # Sanitizer builds start and draw several times slower.
    set(scale 1)
    if(TESSRA_SANITIZE OR TESSRA_TSAN)
        set(scale 3)
    endif()
    add_test(NAME journey.${name}
        COMMAND ${PROJECT_SOURCE_DIR}/testing/journeys/run-journey ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SCRIPT})
    set_tests_properties(journey.${name} PROPERTIES
        LABELS journeys
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "TESSRA_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY};TESSRA_JOURNEY_TIME_SCALE=${scale}")
    if(ARG_RESOURCE_LOCK)
        set_tests_properties(journey.${name} PROPERTIES RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
endfunction()
