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
# CMAKE_INSTALL_MANIFEST_FILES), and each directory from `root` down to
# them that holds nothing but what was installed. A directory that also
# holds something else (a shared prefix such as /usr/local or ~/.local, or
# share/applications in it) belongs to whoever made it and keeps its mode.
# Files elsewhere are not touched.
function(sorrelkite_set_installed_modes root)
  cmake_path(NORMAL_PATH root)
  string(REGEX REPLACE "(.)/$" "\\1" root "${root}")
  set(_installed "")
  set(_dirs "")
  foreach(_file IN LISTS ARGN)
    cmake_path(NORMAL_PATH _file)
    cmake_path(IS_PREFIX root "${_file}" _inside)
    if(NOT _inside OR _file STREQUAL root)
      continue()
    endif()
    list(APPEND _installed "${_file}")
    sorrelkite_set_mode("${_file}")
    cmake_path(GET _file PARENT_PATH _dir)
    while(NOT _dir IN_LIST _dirs)
      cmake_path(IS_PREFIX root "${_dir}" _inside)
      if(NOT _inside)
        break()
      endif()
      list(APPEND _dirs "${_dir}")
      cmake_path(GET _dir PARENT_PATH _dir)
    endwhile()
  endforeach()
  # Deepest first, so that a directory's subdirectories are judged before it.
  set(_by_depth "")
  foreach(_dir IN LISTS _dirs)
    string(REGEX MATCHALL "/" _slashes "${_dir}")
    list(LENGTH _slashes _depth)
    math(EXPR _key "100000 - ${_depth}")
    list(APPEND _by_depth "${_key}|${_dir}")
  endforeach()
  list(SORT _by_depth COMPARE NATURAL)
  set(_own "")
  foreach(_entry IN LISTS _by_depth)
    string(REGEX REPLACE "^[0-9]+\\|" "" _dir "${_entry}")
    file(GLOB _children LIST_DIRECTORIES true "${_dir}/*")
    set(_only_installed TRUE)
    foreach(_child IN LISTS _children)
      if(NOT _child IN_LIST _installed AND NOT _child IN_LIST _own)
        set(_only_installed FALSE)
        break()
      endif()
    endforeach()
    if(_only_installed)
      list(APPEND _own "${_dir}")
      sorrelkite_set_mode("${_dir}")
    endif()
  endforeach()
endfunction()

# `root` and everything under it.
function(sorrelkite_set_tree_modes root)
  file(GLOB_RECURSE _paths LIST_DIRECTORIES true "${root}/*")
  foreach(_path IN ITEMS "${root}" LISTS _paths)
    sorrelkite_set_mode("${_path}")
  endforeach()
endfunction()
