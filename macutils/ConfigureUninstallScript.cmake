# vexaport_configure_uninstall_script(OUTPUT file PREFIX dir [ROOT dir] [TEST])
# Writes the uninstall script with its paths fixed: the plain install's
# prefix and, for a test build, the folder that stands in for "/". A test
# build calls no system tool and runs without root.
# Included by the build and by the install step, which both go through the
# checks on the paths below.
function(vexaport_configure_uninstall_script)
  cmake_parse_arguments(U "TEST" "OUTPUT;PREFIX;ROOT" "" ${ARGN})
  foreach(path IN ITEMS "${U_PREFIX}" "${U_ROOT}")
    if(path MATCHES "['\n\\\\]" OR path MATCHES "(^|/)\\.\\.(/|$)")
      message(FATAL_ERROR "uninstall script: unusable path '${path}'")
    endif()
  endforeach()
  if(NOT U_PREFIX MATCHES "^/")
    message(FATAL_ERROR "uninstall script: the prefix '${U_PREFIX}' is not absolute")
  endif()
  set(VEXAPORT_UNINSTALL_PREFIX "${U_PREFIX}")
  set(VEXAPORT_UNINSTALL_ROOT "${U_ROOT}")
  if(U_TEST)
    set(VEXAPORT_UNINSTALL_SYSTEM_TOOLS 0)
    set(VEXAPORT_UNINSTALL_REQUIRE_ROOT 0)
  else()
    set(VEXAPORT_UNINSTALL_SYSTEM_TOOLS 1)
    set(VEXAPORT_UNINSTALL_REQUIRE_ROOT 1)
  endif()
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/UninstallScript.in ${U_OUTPUT} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()
