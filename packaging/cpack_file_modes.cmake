# Run by cpack on its staging directory before each package is made: the
# modes of every file and directory the package will hold.
include("${CMAKE_CURRENT_LIST_DIR}/file_modes.cmake")
if(NOT IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}")
  message(FATAL_ERROR "cpack's staging directory is unknown")
endif()
sorrelkite_set_tree_modes("${CPACK_TEMPORARY_DIRECTORY}")
