# One Debian package of the whole suite, built by scripts/package from the
# release build and checked by testing/package/check_package.py.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tessra for Linux developers <linux@tessra.example>" CACHE STRING
    "The package's maintainer")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop clients for the Tessra file-storage and sharing service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The classic client with its file-manager commands and login item, the
file-provider client with its replicated folder under ~/Tessra, the
authenticator and the unarchiver of .tessrazip archives.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The linked libraries (Qt, libsecret, libfuse3, OpenSSL, ...) from dpkg-shlibdeps;
# below, what the programs load or start without linking it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(tessra_runtime_depends
    # Qt's platform plug-ins, and the SVG icon engine and image format
    qt6-qpa-plugins
    libqt6svg6
    # the Japanese texts the programs ship
    fonts-ipafont-gothic
    # the replicated folder's mount (fusermount3)
    fuse3
    # project volumes: gvfs's daemon, its AFP backend, its FUSE root
    gvfs-daemons
    gvfs-backends
    gvfs-fuse
    # the relay to the project volumes, verifying against the system's authorities
    stone
    ca-certificates
    # the proxy script's evaluation (pactester)
    libpacparser1
    # `gio open` and `gio mime` (URL handlers, the launcher, the file-manager extension)
    libglib2.0-bin
    # the file manager's menu provider
    python3-nautilus
    # the programs talk over the session bus
    "default-dbus-session-bus | dbus-session-bus")
list(JOIN tessra_runtime_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(tessra_runtime_recommends
    # where libsecret keeps the sign-ins
    gnome-keyring
    # the video window's player
    gstreamer1.0-plugins-good
    gstreamer1.0-plugins-bad
    gstreamer1.0-libav
    # the item mail's address book
    evolution-data-server
    xdg-utils)
list(JOIN tessra_runtime_recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)

# What Debian asks of every package's documentation folder; the changelog
# compressed without a name or time, so the same sources make the same file.
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/changelog
    OUTPUT_FILE ${CMAKE_BINARY_DIR}/packaging/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessra)
include(CPack)
