# The keychain: generic-password items on the Secret Service, and a memory backend for tests.
add_library(tessra_keychain
    src/Keychain.cpp
    src/LibsecretKeychain.cpp
    src/MemoryKeychain.cpp
    include/tessra/security/Keychain.h
    include/tessra/security/LibsecretKeychain.h
    include/tessra/security/MemoryKeychain.h
    include/tessra/security/SharedKeychainItems.h)
add_library(tessra::keychain ALIAS tessra_keychain)
target_include_directories(tessra_keychain PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
target_link_libraries(tessra_keychain PUBLIC Qt6::Core PRIVATE PkgConfig::LIBSECRET)

tessra_add_gtest(keychain_test
    LABEL platform
    MAIN core
    SOURCES tests/keychain_memory_test.cpp tests/keychain_libsecret_test.cpp
    LIBS tessra::keychain Qt6::Core Qt6::DBus)

# Locking a collection races with other processes' searches in the same
# keyring daemon, so this one runs alone.
tessra_add_gtest(keychain_locked_test
    LABEL platform
    MAIN core
    SERIAL
    SOURCES tests/keychain_locked_test.cpp
    LIBS tessra::keychain Qt6::Core Qt6::DBus)
