# The uninstall target: removes what the last `cmake --install` of this build
# tree installed, as its install_manifest.txt lists it.
if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT EXISTS "${MANIFEST}")
    message(FATAL_ERROR
      "${MANIFEST} is missing: nothing was installed from this build tree")
  endif()
  file(STRINGS "${MANIFEST}" installed)
  set(directories)
  foreach(file IN LISTS installed)
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(STATUS "Removing ${file}")
      file(REMOVE "${file}")
    endif()
    get_filename_component(directory "${file}" DIRECTORY)
    list(APPEND directories "${directory}")
  endforeach()
  # The directories of our own (lib/.../cmake/zumik) go too once empty;
  # shared ones such as bin or include stay.
  list(REMOVE_DUPLICATES directories)
  foreach(directory IN LISTS directories)
    get_filename_component(name "${directory}" NAME)
    file(GLOB left "${directory}/*")
    if(name STREQUAL "zumik" AND NOT left)
      file(REMOVE_RECURSE "${directory}")
    endif()
  endforeach()
  return()
endif()

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND}
          -DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
          -P ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Removing the files of the last cmake --install")
