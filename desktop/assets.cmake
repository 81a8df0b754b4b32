# The packaged front end (ui/) and the default window icon, compressed with Brotli by a host tool
# and compiled into the program as static data.

add_executable(embed_assets ${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI)

set(VORN_UI_DIR ${PROJECT_SOURCE_DIR}/ui)
set(VORN_WINDOW_ICON ${CMAKE_CURRENT_SOURCE_DIR}/icons/window_icon.rgba)
set(VORN_PACKAGED_ASSET_FILES "")
set(VORN_PACKAGED_ASSET_ARGS "")
# Each file is stored under its path below ui/, with a leading "/".
foreach(name index.html desktop.css icon.png)
  list(APPEND VORN_PACKAGED_ASSET_FILES ${VORN_UI_DIR}/${name})
  list(APPEND VORN_PACKAGED_ASSET_ARGS /${name}=${VORN_UI_DIR}/${name})
endforeach()

set(VORN_PACKAGED_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/packaged_assets.cpp)
add_custom_command(
  OUTPUT ${VORN_PACKAGED_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND embed_assets ${VORN_PACKAGED_ASSETS_CPP} ${VORN_WINDOW_ICON} ${VORN_PACKAGED_ASSET_ARGS}
  DEPENDS embed_assets ${VORN_PACKAGED_ASSET_FILES} ${VORN_WINDOW_ICON}
  COMMENT "Compressing the packaged front end into packaged_assets.cpp"
  VERBATIM
)

set(VORN_GENERATED_ASSET_SOURCES ${VORN_PACKAGED_ASSETS_CPP})
