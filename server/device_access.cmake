# The device access layer: DeviceConnection over the device transport.
add_library(vexaport_device_access STATIC ${CMAKE_CURRENT_LIST_DIR}/device_connection.cpp)
target_include_directories(vexaport_device_access PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vexaport_device_access PUBLIC vexaport_common PRIVATE vexaport_options)
