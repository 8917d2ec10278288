# Values, errors, defaults, notifications, keyed archives, app groups and
# bundle information.
target_sources(tessra_foundation PRIVATE
    src/Value.cpp
    src/Error.cpp
    src/BinaryPlistShape.cpp
    src/KeyedArchive.cpp
    src/AppGroup.cpp
    src/OwnerOnly.cpp
    src/BundleInfo.cpp
    src/UserDefaults.cpp
    src/NotificationCenter.cpp
    src/ByteCountFormatter.cpp)
target_link_libraries(tessra_foundation PRIVATE PkgConfig::LIBPLIST)

tessra_add_gtest(foundation_values_test
    LABEL platform
    MAIN core
    SOURCES
        tests/value_test.cpp
        tests/keyed_archive_test.cpp
        tests/user_defaults_test.cpp
        tests/notification_center_test.cpp
        tests/bundle_test.cpp
        tests/byte_count_formatter_test.cpp
        tests/resources/bundle_test.qrc
    LIBS tessra::foundation PkgConfig::LIBPLIST tessra_testing_support)
if(TARGET foundation_values_test)
    target_compile_definitions(foundation_values_test PRIVATE
        TESSRA_FOUNDATION_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
endif()
