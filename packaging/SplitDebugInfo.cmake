# Run by CPack before it builds the packages (CPACK_PRE_BUILD_SCRIPTS): the
# programs and libraries in the staging folders are stripped, the way
# Debian's dh_strip does it, and their debug symbols kept as separate
# .debug files, named by build id, under debug/.build-id/ beside the
# packages (the
# layout gdb looks in with "set debug-file-directory"). Each stripped file
# keeps a link to its .debug file.
find_program(_objcopy objcopy REQUIRED)
find_program(_file file REQUIRED)
file(GLOB_RECURSE _staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(_path IN LISTS _staged)
  if(IS_SYMLINK "${_path}")
    continue()
  endif()
  execute_process(COMMAND ${_file} -b "${_path}" OUTPUT_VARIABLE _kind)
  if(NOT _kind MATCHES "^ELF .*not stripped")
    continue()
  endif()
  execute_process(COMMAND readelf -n "${_path}" OUTPUT_VARIABLE _notes)
  if(NOT _notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "no build id in ${_path}")
  endif()
  set(_debug "${CPACK_PACKAGE_DIRECTORY}/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  get_filename_component(_folder "${_debug}" DIRECTORY)
  file(MAKE_DIRECTORY "${_folder}")
  execute_process(COMMAND ${_objcopy} --only-keep-debug --compress-debug-sections "${_path}" "${_debug}"
                  RESULT_VARIABLE _status)
  if(_status EQUAL 0)
    execute_process(COMMAND ${_objcopy} --strip-unneeded --remove-section=.comment --remove-section=.note
                            "--add-gnu-debuglink=${_debug}" "${_path}" RESULT_VARIABLE _status)
  endif()
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "could not split the debug symbols of ${_path}")
  endif()
endforeach()
