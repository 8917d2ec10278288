# Warning and sanitizer flags for every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic)
if(TESSRA_WERROR)
    add_compile_options(-Werror)
endif()

if(TESSRA_SANITIZE AND TESSRA_TSAN)
    message(FATAL_ERROR "TESSRA_SANITIZE and TESSRA_TSAN cannot be combined")
endif()

if(TESSRA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(TESSRA_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# glib (libsecret) uses "signals" as a field name; Qt's macros go by Q_SIGNALS / Q_SLOTS / Q_EMIT.
add_compile_definitions(QT_NO_KEYWORDS)
