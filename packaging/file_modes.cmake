# Modes of what is installed and packaged, whatever the umask of whoever
# installs or packages: directories and executables rwxr-xr-x, every other
# file rw-r--r--. Symbolic links are left as they are.

# Install scripts run without the project's policies; these functions keep
# the ones they are written for.
cmake_policy(VERSION 3.25)

# Gives `path` its mode; a file counts as executable when it was installed
# with any execute permission.
function(sorrelkite_set_mode path)
  if(IS_SYMLINK "${path}")
    return()
  endif()
  if(IS_DIRECTORY "${path}")
    set(_executable TRUE)
  else()
    execute_process(COMMAND stat -c %a "${path}" OUTPUT_VARIABLE _mode RESULT_VARIABLE _status
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _status EQUAL 0)
      message(FATAL_ERROR "cannot read the mode of ${path}")
    endif()
    string(REGEX MATCH "[1357]" _executable "${_mode}")
  endif()
  if(_executable)
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                     WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endfunction()

# Every installed file under `root` (a list of paths, as in
# CMAKE_INSTALL_MANIFEST_FILES), the directories between it and `root`,
# and `root` itself. Files elsewhere are not touched.
function(sorrelkite_set_installed_modes root)
  cmake_path(NORMAL_PATH root)
  string(REGEX REPLACE "(.)/$" "\\1" root "${root}")
  set(_done "")
  foreach(_file IN LISTS ARGN)
    cmake_path(IS_PREFIX root "${_file}" NORMALIZE _inside)
    if(NOT _inside)
      continue()
    endif()
    sorrelkite_set_mode("${_file}")
    cmake_path(GET _file PARENT_PATH _dir)
    while(NOT _dir IN_LIST _done)
      cmake_path(IS_PREFIX root "${_dir}" NORMALIZE _inside)
      if(NOT _inside)
        break()
      endif()
      list(APPEND _done "${_dir}")
      sorrelkite_set_mode("${_dir}")
      cmake_path(GET _dir PARENT_PATH _dir)
    endwhile()
  endforeach()
endfunction()

# `root` and everything under it.
function(sorrelkite_set_tree_modes root)
  file(GLOB_RECURSE _paths LIST_DIRECTORIES true "${root}/*")
  foreach(_path IN ITEMS "${root}" LISTS _paths)
    sorrelkite_set_mode("${_path}")
  endforeach()
endfunction()
