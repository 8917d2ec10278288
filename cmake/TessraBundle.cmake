# Bundle information shared by every program of the suite.
set(TESSRA_APP_IDENTIFIER_PREFIX "K4T9WQ2ZRM." CACHE STRING
    "The team identifier and dot that the suite's app groups and keychain groups begin with")
set(TESSRA_BUILD_NUMBER "1" CACHE STRING "The build number the programs' bundles carry as CFBundleVersion")

# tessra_bundle_info(<target> IDENTIFIER <id> NAME <name> [URL_SCHEMES <scheme>...]
#                    [RESOURCES <alias>=<file>...])
# Embeds the program's information property list as ":/bundle/Info.json"
# (identifier, name, the project's version, the build number, the URL schemes
# and "AppIdentifierPrefix"), and each further file as ":/bundle/<alias>".
function(tessra_bundle_info target)
    cmake_parse_arguments(ARG "" "IDENTIFIER;NAME" "URL_SCHEMES;RESOURCES" ${ARGN})
    set(schemes "")
    foreach(scheme IN LISTS ARG_URL_SCHEMES)
        if(schemes)
            string(APPEND schemes ", ")
        endif()
        string(APPEND schemes "\"${scheme}\"")
    endforeach()
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_bundle)
    file(CONFIGURE OUTPUT ${dir}/Info.json CONTENT [=[{
    "CFBundleIdentifier": "@ARG_IDENTIFIER@",
    "CFBundleName": "@ARG_NAME@",
    "CFBundleShortVersionString": "@PROJECT_VERSION@",
    "CFBundleVersion": "@TESSRA_BUILD_NUMBER@",
    "CFBundleURLTypes": [{"CFBundleURLSchemes": [@schemes@]}],
    "AppIdentifierPrefix": "@TESSRA_APP_IDENTIFIER_PREFIX@"
}
]=] @ONLY)
    set(files "        <file>Info.json</file>\n")
    foreach(resource IN LISTS ARG_RESOURCES)
        string(REPLACE "=" ";" parts "${resource}")
        list(GET parts 0 alias)
        list(GET parts 1 path)
        string(APPEND files "        <file alias=\"${alias}\">${path}</file>\n")
    endforeach()
    file(CONFIGURE OUTPUT ${dir}/bundle.qrc CONTENT
        "<RCC>\n    <qresource prefix=\"/bundle\">\n${files}    </qresource>\n</RCC>\n")
    target_sources(${target} PRIVATE ${dir}/bundle.qrc)
endfunction()
