# Install-time links for the packages: the bundle's desktop entry and icons
# where the desktop looks for them (/usr/share). The links point into the
# install prefix, so that they follow the bundle through updates.
# Expects SORRELKITE_PACKAGING_SETTINGS (the build's packaging-settings.json).
include("${CMAKE_CURRENT_LIST_DIR}/packaging_settings.cmake")
sorrelkite_read_packaging_settings("${SORRELKITE_PACKAGING_SETTINGS}")

function(_sk_link target link)
  set(_link "$ENV{DESTDIR}${link}")
  message(STATUS "Linking: ${_link} -> ${target}")
  get_filename_component(_dir "${_link}" DIRECTORY)
  file(MAKE_DIRECTORY "${_dir}")
  file(CREATE_LINK "${target}" "${_link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_link}")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

set(_entry "share/applications/${SK_IDENTIFIER}.desktop")
_sk_link("${CMAKE_INSTALL_PREFIX}/${_entry}" "/usr/${_entry}")
foreach(_icon IN LISTS SK_ICONS)
  string(REPLACE "|" ";" _icon "${_icon}")
  list(GET _icon 0 _size)
  set(_path "share/icons/hicolor/${_size}/apps/${SK_IDENTIFIER}.png")
  _sk_link("${CMAKE_INSTALL_PREFIX}/${_path}" "/usr/${_path}")
endforeach()
