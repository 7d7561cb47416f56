# The StillPress watcher: turns stills dropped into the frame directory into
# frame files by running the StillPress program.
add_library(vexaport_watcher STATIC ${CMAKE_CURRENT_LIST_DIR}/stillpress_watcher.cpp)
target_include_directories(vexaport_watcher PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(vexaport_watcher PUBLIC vexaport_server_log vexaport_common PRIVATE vexaport_options)
