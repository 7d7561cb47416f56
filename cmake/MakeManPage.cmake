# Turns one scdoc source into a gzip'd manual page (run by cmake -P from
# vexaport_add_manpage): SCDOC, GZIP, SOURCE and OUTPUT are given. Without
# SCDOC the source is only gzip'd (the Debian changelog). gzip -n keeps the
# name and time out of the file, so the package is reproducible.
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
set(page ${OUTPUT}.page)
if(SCDOC)
  execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${page} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE ${page})
    message(FATAL_ERROR "scdoc failed on ${SOURCE}")
  endif()
else()
  configure_file(${SOURCE} ${page} COPYONLY)
endif()
execute_process(COMMAND ${GZIP} -9 -n -c INPUT_FILE ${page} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
file(REMOVE ${page})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${page}")
endif()
