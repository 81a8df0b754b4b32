# Configure refuses compiled-in settings that the program would refuse: an APP_ORIGIN that stops
# it at start, and a non-empty UPDATE_PUBLIC_KEY that is not the Base64 of a minisign public-key
# file (every update download would fail its signature check). The judge, tools/check_settings.cpp,
# is compiled here from the program's own sources (the app-origin rules with the URL parser, and
# the updater's key reader), so each rule is written once and configure speaks the program's words.
#
# The judge is built once per build directory and again only when a source it is made of changes
# (the stamp lies outside CMakeFiles/, so `cmake --fresh` keeps it); running it takes milliseconds.

option(VORN_CHECK_SETTINGS "Refuse at configure an APP_ORIGIN or UPDATE_PUBLIC_KEY that the program \
would refuse (OFF only for builds that test the program's own refusal at start)" ON)

function(vorn_check_settings)
  set(dir ${CMAKE_BINARY_DIR}/settings-check)
  set(judge ${dir}/check_settings)

  get_target_property(url_dir shell_url SOURCE_DIR)
  get_target_property(url_sources shell_url SOURCES)
  list(TRANSFORM url_sources PREPEND ${url_dir}/)
  # minisign.cpp holds the key reader; its verifier, linked along, reads packages (package.cpp).
  set(sources
    ${PROJECT_SOURCE_DIR}/tools/check_settings.cpp
    ${PROJECT_SOURCE_DIR}/desktop/src/main/app_origin_rules.cpp
    ${PROJECT_SOURCE_DIR}/shell/src/updater/minisign.cpp
    ${PROJECT_SOURCE_DIR}/shell/src/updater/package.cpp
    ${url_sources})

  # Everything the judge is made of, this file and the compiler, name its build.
  file(GLOB headers ${PROJECT_SOURCE_DIR}/shell/include/shell/*.h ${url_dir}/src/url/*.h
    ${PROJECT_SOURCE_DIR}/shell/src/updater/*.h
    ${PROJECT_SOURCE_DIR}/desktop/src/main/app_origin.h)
  set(fingerprint "${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_VERSION} ${CMAKE_CXX_FLAGS}")
  foreach(file IN LISTS sources headers CMAKE_CURRENT_FUNCTION_LIST_FILE)
    file(SHA256 ${file} hash)
    string(APPEND fingerprint " ${hash}")
  endforeach()
  string(SHA256 fingerprint "${fingerprint}")

  set(stamp ${dir}/fingerprint)
  set(built "")
  if(EXISTS ${stamp})
    file(READ ${stamp} built)
  endif()
  if(NOT EXISTS ${judge} OR NOT built STREQUAL fingerprint)
    message(STATUS "Building the settings check")
    # Include directories travel as an imported target: try_compile passes those on whole.
    if(NOT TARGET vorn_settings_check_includes)
      add_library(vorn_settings_check_includes INTERFACE IMPORTED)
      set_target_properties(vorn_settings_check_includes PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
        "${PROJECT_SOURCE_DIR}/shell/include;${url_dir}/src;${PROJECT_SOURCE_DIR}/desktop/src")
    endif()
    # Through ccache like the rest of the build, so that other build directories share it.
    set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CMAKE_CXX_COMPILER_LAUNCHER)
    file(REMOVE ${stamp})
    try_compile(compiled SOURCES ${sources}
      NO_CACHE
      LINK_LIBRARIES vorn_settings_check_includes PkgConfig::IDN2 PkgConfig::SODIUM
        nlohmann_json::nlohmann_json
      CXX_STANDARD 20
      CXX_STANDARD_REQUIRED ON
      CXX_EXTENSIONS OFF
      OUTPUT_VARIABLE log
      COPY_FILE ${judge})
    if(NOT compiled)
      message(FATAL_ERROR "The settings check does not compile:\n${log}")
    endif()
    file(WRITE ${stamp} "${fingerprint}")
  endif()

  execute_process(
    COMMAND ${judge} "--app-origin=${APP_ORIGIN}" "--update-public-key=${UPDATE_PUBLIC_KEY}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The compiled-in settings above are refused (see the README's "
      "\"Compiled-in settings\").")
  endif()
endfunction()

if(VORN_CHECK_SETTINGS)
  vorn_check_settings()
endif()
