# Install-time part of the bundle that depends on the install prefix or on
# the configuration: the bundle marker, the desktop entry and the icons.
# Expects SORRELKITE_PACKAGING_SETTINGS (the build's packaging-settings.json)
# and SORRELKITE_PACKAGING_TOOL (the tool that wrote it).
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

# The launcher, quoted as the app quotes its own URL-handler entry.
execute_process(
  COMMAND "${SORRELKITE_PACKAGING_TOOL}" --launcher-entry "${SORRELKITE_PACKAGING_SETTINGS}"
          "${CMAKE_INSTALL_PREFIX}/bin/sorrelkite-desktop"
  OUTPUT_VARIABLE _entry
  RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "the launcher's desktop entry cannot be made")
endif()
_sk_install_text("share/applications/${SK_IDENTIFIER}.desktop" "${_entry}")

foreach(_icon IN LISTS SK_ICONS)
  string(REPLACE "|" ";" _icon "${_icon}")
  list(GET _icon 0 _size)
  list(GET _icon 1 _file)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/${_size}/apps" TYPE FILE
    FILES "${_file}" RENAME "${SK_IDENTIFIER}.png")
endforeach()

# Last, the marker by which the updater recognises an install directory as
# the app's own: the identifier, the installer kind (the packages set
# SORRELKITE_INSTALLER_KIND; "app" otherwise), the version and every file this install
# wrote into the prefix. Whatever else the prefix holds is not listed, so
# a prefix shared with other things is never taken for the app's bundle.
set(_kind "$ENV{SORRELKITE_INSTALLER_KIND}")
if(_kind STREQUAL "")
  set(_kind "app")
endif()
set(_entries "")
foreach(_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  foreach(_base "${_root}" "${CMAKE_INSTALL_PREFIX}")
    string(LENGTH "${_base}/" _length)
    string(SUBSTRING "${_file}" 0 ${_length} _head)
    if(_head STREQUAL "${_base}/")
      string(SUBSTRING "${_file}" ${_length} -1 _relative)
      list(APPEND _entries "${_relative}")
      break()
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _entries)
list(SORT _entries)
set(_marker "identifier=${SK_IDENTIFIER}\nkind=${_kind}\nversion=${SK_VERSION}\n")
foreach(_entry IN LISTS _entries)
  string(APPEND _marker "entry=${_entry}\n")
endforeach()
_sk_install_text(".trellis-bundle" "${_marker}")
