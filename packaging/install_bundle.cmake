# Install-time part of the bundle that depends on the install prefix or on
# the configuration: the bundle marker, the desktop entry and the icons.
# Expects SORRELKITE_PACKAGING_SETTINGS (the build's packaging-settings.json).
include("${CMAKE_CURRENT_LIST_DIR}/packaging_settings.cmake")
sorrelkite_read_packaging_settings("${SORRELKITE_PACKAGING_SETTINGS}")

set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

function(_sk_install_text relative text)
  set(_file "${_root}/${relative}")
  message(STATUS "Installing: ${_file}")
  get_filename_component(_dir "${_file}" DIRECTORY)
  file(MAKE_DIRECTORY "${_dir}")
  file(WRITE "${_file}.partial" "${text}")
  file(RENAME "${_file}.partial" "${_file}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_file}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# The marker by which the updater recognises an install directory as the
# app's own.
_sk_install_text(".trellis-bundle" "${SK_IDENTIFIER}\n")

# The Exec value: the executable quoted as desktop entries require (quote
# escapes, "%" doubled, then the string escapes), then the URL.
set(_exec "${CMAKE_INSTALL_PREFIX}/bin/sorrelkite-desktop")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
foreach(_c "\"" "`" "$")
  string(REPLACE "${_c}" "\\${_c}" _exec "${_exec}")
endforeach()
string(REPLACE "%" "%%" _exec "${_exec}")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
if(_exec MATCHES "[\n\r\t]")
  message(FATAL_ERROR "the install prefix holds a line break or tab: ${CMAKE_INSTALL_PREFIX}")
endif()

set(_mime "")
foreach(_scheme IN LISTS SK_SCHEMES)
  string(APPEND _mime "x-scheme-handler/${_scheme};")
endforeach()
_sk_install_text("share/applications/${SK_IDENTIFIER}.desktop" "[Desktop Entry]
Type=Application
Name=${SK_PRODUCT_NAME}
Exec=\"${_exec}\" %u
Icon=${SK_IDENTIFIER}
MimeType=${_mime}
StartupWMClass=${SK_IDENTIFIER}
Terminal=false
")

foreach(_icon IN LISTS SK_ICONS)
  string(REPLACE "|" ";" _icon "${_icon}")
  list(GET _icon 0 _size)
  list(GET _icon 1 _file)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/${_size}/apps" TYPE FILE
    FILES "${_file}" RENAME "${SK_IDENTIFIER}.png")
endforeach()
