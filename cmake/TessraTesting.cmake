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
