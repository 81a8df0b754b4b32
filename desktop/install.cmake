# `cmake --install`: the program as one self-contained bundle directory, Vorn.app/, that an update
# replaces whole, and its registration with the desktop outside the bundle: the desktop entry,
# named after the application identifier, as the handler of the getvorn: scheme, and the icons in
# the hicolor theme.
set(VORN_BUNDLE_DIR "${VORN_PRODUCT_NAME}.app")
install(TARGETS vorn-desktop RUNTIME DESTINATION ${VORN_BUNDLE_DIR})
# The helper that swaps in an update with administrator rights lies beside the executable; a
# build of the program builds it too, so that any build can be installed.
install(TARGETS update-installer RUNTIME DESTINATION ${VORN_BUNDLE_DIR})
add_dependencies(vorn-desktop update-installer)

foreach(_icon IN ITEMS "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET _icon 0 _file)
  list(GET _icon 1 _size)
  install(FILES icons/${_file} DESTINATION share/icons/hicolor/${_size}/apps
    RENAME ${VORN_IDENTIFIER}.png)
endforeach()

find_program(VORN_DESKTOP_FILE_INSTALL desktop-file-install)
if(NOT VORN_DESKTOP_FILE_INSTALL)
  message(WARNING "desktop-file-install (desktop-file-utils) not found: `cmake --install` will "
                  "stop at the desktop entry")
endif()
configure_file(packaging/app.vorn.desktop.desktop
  ${CMAKE_CURRENT_BINARY_DIR}/packaging/${VORN_IDENTIFIER}.desktop COPYONLY)
# desktop-file-install validates the entry, puts the installed executable's path in its Exec line
# and rebuilds the applications folder's MIME cache (update-desktop-database).
install(CODE "
  set(_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(_applications \"\$ENV{DESTDIR}\${_prefix}/share/applications\")
  if(NOT EXISTS \"${VORN_DESKTOP_FILE_INSTALL}\")
    message(FATAL_ERROR \"desktop-file-install is needed to install the desktop entry\")
  endif()
  file(MAKE_DIRECTORY \"\${_applications}\")
  message(STATUS \"Installing: \${_applications}/${VORN_IDENTIFIER}.desktop\")
  execute_process(
    COMMAND \"${VORN_DESKTOP_FILE_INSTALL}\" --dir=\${_applications} --rebuild-mime-info-cache
            --set-key=Exec
            \"--set-value=\\\"\${_prefix}/${VORN_BUNDLE_DIR}/vorn-desktop\\\" --shell-open-url %u\"
            \"${CMAKE_CURRENT_BINARY_DIR}/packaging/${VORN_IDENTIFIER}.desktop\"
    RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR \"desktop-file-install failed (\${_status})\")
  endif()
")
