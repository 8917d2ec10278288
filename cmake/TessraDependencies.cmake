# Every third-party dependency is found once, here. The packages come from scripts/install-deps.
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network WebSockets DBus HttpServer Test Multimedia MultimediaWidgets)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBPLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(GIO_UNIX REQUIRED IMPORTED_TARGET gio-unix-2.0)
pkg_check_modules(LIBPSL REQUIRED IMPORTED_TARGET libpsl)
# The global hot key's passive grab under X11, on Qt's own X connection.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-keysyms)
# The desktop's address book (Evolution Data Server).
pkg_check_modules(LIBEBOOK REQUIRED IMPORTED_TARGET libebook-1.2 libebook-contacts-1.2)
find_package(spdlog REQUIRED)
find_package(CURL 7.85 REQUIRED)
# Thumbnails are decoded by libjpeg(-turbo) directly.
find_package(JPEG REQUIRED)
if(TESSRA_BUILD_TESTS)
    find_package(GTest REQUIRED)
    # The stand-in volumes of the volume and workspace tests.
    pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET fuse3)
endif()
if(TESSRA_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()
