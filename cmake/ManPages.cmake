# Manual pages: one source format for every program, scdoc, in
# docs/man/<program>.<section>.scd. Each page is made at build time, gzip'd
# as Debian installs them, and installed into share/man/man<section> of the
# program's package component.
#
#   vexaport_add_manpage(<program> <section> <component>)
#
# Without scdoc (scripts/packages.txt lists it) the pages are left out with
# one warning.
include(GNUInstallDirs)
find_program(VEXAPORT_SCDOC scdoc)
find_program(VEXAPORT_GZIP gzip)
set(VEXAPORT_MANPAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/MakeManPage.cmake)
if(NOT VEXAPORT_SCDOC OR NOT VEXAPORT_GZIP)
  message(WARNING "scdoc or gzip not found: the manual pages are not built")
endif()
if(NOT TARGET vexaport_manpages)
  add_custom_target(vexaport_manpages ALL)
endif()

# A program this build does not have gets no page.
function(vexaport_add_manpage program section component)
  if(NOT TARGET ${program} OR NOT VEXAPORT_SCDOC OR NOT VEXAPORT_GZIP)
    return()
  endif()
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${program}.${section}.scd)
  set(output ${PROJECT_BINARY_DIR}/man/${program}.${section}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSCDOC=${VEXAPORT_SCDOC} -DGZIP=${VEXAPORT_GZIP}
            -DSOURCE=${source} -DOUTPUT=${output} -P ${VEXAPORT_MANPAGE_SCRIPT}
    DEPENDS ${source} ${VEXAPORT_MANPAGE_SCRIPT}
    COMMENT "Making the manual page ${program}(${section})"
    VERBATIM)
  add_custom_target(vexaport_manpage_${program} DEPENDS ${output})
  add_dependencies(vexaport_manpages vexaport_manpage_${program})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
