# Values, errors, defaults, notifications, keyed archives, app groups and
# bundle information.
target_sources(tessra_foundation PRIVATE
    src/Value.cpp
    src/Error.cpp
    src/BinaryPlistShape.cpp
    src/KeyedArchive.cpp)
target_link_libraries(tessra_foundation PRIVATE PkgConfig::LIBPLIST)

tessra_add_gtest(foundation_values_test
    LABEL platform
    SOURCES tests/value_test.cpp tests/keyed_archive_test.cpp
    LIBS tessra::foundation PkgConfig::LIBPLIST)
if(TARGET foundation_values_test)
    target_compile_definitions(foundation_values_test PRIVATE
        TESSRA_FOUNDATION_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
endif()
