# Warning and sanitizer flags for every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic)
if(TESSRA_WERROR)
    add_compile_options(-Werror)
endif()

# Debug information compressed: a sanitizer build's hundred test programs
# otherwise fill a CI machine's disk (gdb, addr2line and the sanitizers read it).
add_compile_options(-gz)
add_link_options(-gz)
# Thin archives: the libraries name their objects instead of holding a copy.
foreach(language C CXX)
    set(CMAKE_${language}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${language}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

if(TESSRA_SANITIZE AND TESSRA_TSAN)
    message(FATAL_ERROR "TESSRA_SANITIZE and TESSRA_TSAN cannot be combined")
endif()

if(TESSRA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # The checks' static data is mostly pointers: packed, their relocations
    # shrink from a fifth of each program to almost nothing (glibc 2.36).
    add_link_options(-Wl,-z,pack-relative-relocs)
endif()

if(TESSRA_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread -Wl,-z,pack-relative-relocs)
endif()

# glib (libsecret) uses "signals" as a field name; Qt's macros go by Q_SIGNALS / Q_SLOTS / Q_EMIT.
add_compile_definitions(QT_NO_KEYWORDS)
