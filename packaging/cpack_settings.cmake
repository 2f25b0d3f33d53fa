# Read by cpack before each package is made: the package's name, version,
# description and RPM release come from the configuration compiled into the
# app (packaging-settings.json of the build).
include("${CMAKE_CURRENT_LIST_DIR}/packaging_settings.cmake")
sorrelkite_read_packaging_settings("${CPACK_SORRELKITE_SETTINGS}")

set(CPACK_PACKAGE_NAME "${SK_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${SK_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${SK_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${SK_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_SUMMARY "${SK_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${SK_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_RELEASE "${SK_RPM_RELEASE}")
# A Debian package must name a maintainer; the configuration names no
# author, so the product stands for itself.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SK_PRODUCT_NAME}")

# Directories that other packages own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /opt /usr/share/applications /usr/share/icons
  /usr/share/icons/hicolor)
foreach(_sk_icon IN LISTS SK_ICONS)
  string(REPLACE "|" ";" _sk_icon "${_sk_icon}")
  list(GET _sk_icon 0 _sk_size)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    "/usr/share/icons/hicolor/${_sk_size}" "/usr/share/icons/hicolor/${_sk_size}/apps")
endforeach()

# The installer kind the bundle's marker records, read by the install step
# that cpack runs next for this generator.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(ENV{SORRELKITE_INSTALLER_KIND} "deb")
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(ENV{SORRELKITE_INSTALLER_KIND} "rpm")
else()
  set(ENV{SORRELKITE_INSTALLER_KIND} "app")
endif()
