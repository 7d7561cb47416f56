# The service-manager side of the server: its command line against systemd
# or the built-in manager, and the running service's status reports.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

add_library(vexaport_service_control STATIC
  ${CMAKE_CURRENT_LIST_DIR}/service_command_line.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_manager_builtin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_manager_systemd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_monitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/service_status.cpp
)
target_include_directories(vexaport_service_control PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vexaport_service_control
  PUBLIC vexaport_common
  PRIVATE vexaport_options PkgConfig::SYSTEMD)

# The unit the package ships: the unit "-i" writes for the default account,
# with the packaged program's path, made at build time so that both are one
# text.
add_executable(make_unit_file ${CMAKE_CURRENT_LIST_DIR}/make_unit_file.cpp)
target_link_libraries(make_unit_file PRIVATE vexaport_service_control vexaport_options)
set_target_properties(make_unit_file PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
