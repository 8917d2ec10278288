# Where the suite installs itself: the usual folders under the prefix.
include(GNUInstallDirs)

# tessra_install_configured(<template> DESTINATION <folder>)
# Installs <template> without its ".in", with @TESSRA_INSTALLED_BINDIR@ made
# the absolute folder the programs are installed in. Filled in at install time,
# not at configure time: `cmake --install --prefix` and the package choose the
# prefix only then, and the session bus starts nothing but an absolute Exec.
function(tessra_install_configured template)
    cmake_parse_arguments(ARG "" "DESTINATION" "" ${ARGN})
    if(NOT ARG_DESTINATION)
        message(FATAL_ERROR "tessra_install_configured(${template}): DESTINATION is required")
    endif()
    get_filename_component(name ${template} NAME)
    string(REGEX REPLACE "\\.in$" "" name "${name}")
    set(staged ${CMAKE_CURRENT_BINARY_DIR}/installed/${name})
    if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
        set(bindir "${CMAKE_INSTALL_BINDIR}")
    else()
        # Left for the install script to expand.
        set(bindir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
    endif()
    install(CODE "set(TESSRA_INSTALLED_BINDIR \"${bindir}\")
configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/${template}\" \"${staged}\" @ONLY)")
    install(FILES ${staged} DESTINATION ${ARG_DESTINATION})
endfunction()
