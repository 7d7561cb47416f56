# Debian packages, built with `cpack -G DEB` in a build folder:
#
#   teamstead-vexaport-server  the server, StillPress, the emulator and the
#                              udev rules (driver package); its postinst has
#                              the server install its own service
#   teamstead-vexaport-client  the control client and its desktop entry
#   teamstead-vexaport-inst    the installer helper that the other two's
#                              maintainer scripts run
#
# Each program goes in only when its target exists, so the packages build
# with whatever programs this build has. The server's folder matches the
# layout the installer helper expects of an install directory: Server/ with
# the programs and frame folders, Driver/ with the rules.
#
# The contents are described once every component folder has made its
# targets: included early, this file defers itself to the end of the top
# folder.
if(NOT VEXAPORT_PACKAGING_FILE)
  # A deferred call reads its arguments when it runs, so the path is kept in
  # a variable of the top folder.
  set(VEXAPORT_PACKAGING_FILE ${CMAKE_CURRENT_LIST_FILE})
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${VEXAPORT_PACKAGING_FILE})
  return()
endif()

# The install directory of the server and the helper, and where the frames
# live (variable data does not belong under /usr; the server's folder links
# there).
set(VEXAPORT_PACKAGE_DIR /usr/lib/teamstead-vexaport)
set(VEXAPORT_FRAME_DATA_DIR /var/lib/teamstead-vexaport)
string(REGEX REPLACE "^/" "" _vexaport_package_dest "${VEXAPORT_PACKAGE_DIR}")
string(REGEX REPLACE "^/" "" _vexaport_frame_dest "${VEXAPORT_FRAME_DATA_DIR}")
set(_vexaport_packaging_src ${PROJECT_SOURCE_DIR}/packaging)
set(_vexaport_packaging_out ${PROJECT_BINARY_DIR}/packaging)

# --- teamstead-vexaport-inst
if(TARGET VexaportInst AND TARGET vexaport_inst_shared)
  install(TARGETS VexaportInst RUNTIME DESTINATION ${_vexaport_package_dest} COMPONENT inst)
  install(TARGETS vexaport_inst_shared LIBRARY DESTINATION ${_vexaport_package_dest} COMPONENT inst)
endif()

# --- teamstead-vexaport-server
if(TARGET TeamsteadVexaportServer)
  install(TARGETS TeamsteadVexaportServer RUNTIME DESTINATION ${_vexaport_package_dest}/Server COMPONENT server)
endif()
if(TARGET StillPress)
  install(TARGETS StillPress RUNTIME DESTINATION ${_vexaport_package_dest}/Server COMPONENT server)
  # StillPress loads the image reader from its own folder.
  install(TARGETS StillPressImageReader LIBRARY DESTINATION ${_vexaport_package_dest}/Server COMPONENT server)
endif()
if(TARGET VexaportEmulator)
  install(TARGETS VexaportEmulator RUNTIME DESTINATION usr/bin COMPONENT server)
endif()
install(FILES ${_vexaport_packaging_src}/vexaport.rules DESTINATION ${_vexaport_package_dest}/Driver COMPONENT server)
# No unit file is shipped: configuring the package runs the server's own
# "-i", which writes the service's unit (or its built-in manager's record).
install(DIRECTORY DESTINATION ${_vexaport_frame_dest}/FrameStore COMPONENT server)
install(DIRECTORY DESTINATION ${_vexaport_frame_dest}/ConvertedFrameStore COMPONENT server)
foreach(_vexaport_frames FrameStore ConvertedFrameStore)
  install(CODE "
    set(_link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_vexaport_package_dest}/Server/${_vexaport_frames}\")
    get_filename_component(_folder \"\${_link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${_folder}\")
    file(CREATE_LINK ${VEXAPORT_FRAME_DATA_DIR}/${_vexaport_frames} \"\${_link}\" SYMBOLIC)
    " COMPONENT server)
endforeach()

# --- teamstead-vexaport-client
if(TARGET TeamsteadVexaport)
  install(TARGETS TeamsteadVexaport RUNTIME DESTINATION usr/bin COMPONENT client)
endif()
install(FILES ${_vexaport_packaging_src}/teamstead-vexaport.desktop DESTINATION usr/share/applications COMPONENT client)

# Maintainer scripts, with the folders filled in.
foreach(_vexaport_script server/postinst server/prerm server/postrm client/postinst)
  configure_file(${_vexaport_packaging_src}/${_vexaport_script}.in ${_vexaport_packaging_out}/${_vexaport_script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME teamstead-vexaport)
set(CPACK_PACKAGE_VENDOR "Veltrane Design")
set(CPACK_PACKAGE_CONTACT "Teamstead Vexaport developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server client inst)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(_vexaport_inst_dependency "teamstead-vexaport-inst (= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_INST_PACKAGE_NAME teamstead-vexaport-inst)
set(CPACK_COMPONENT_INST_DESCRIPTION "Teamstead Vexaport installer helper
VexaportInst and libvexaportinst.so set up and remove the Teamstead Vexaport
server (service, udev rules, firewall port) and the control client's server
settings. The server and client packages run it from their maintainer
scripts.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME teamstead-vexaport-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "${_vexaport_inst_dependency}")
# StillPress reads TIFF, WebP and TGA through the Qt image-format plugins.
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "systemd, nftables, qt6-image-formats-plugins")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${_vexaport_packaging_out}/server/postinst ${_vexaport_packaging_out}/server/prerm
    ${_vexaport_packaging_out}/server/postrm)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Teamstead Vexaport router server
Serves the Vexaport video and deck-control router to the control clients on
TCP port 9990, converts still images for its keyer with StillPress, and
includes the router emulator. Installs the service teamstead-vexaport, the
router's udev rules, and opens the port on every LAN interface in an
nftables table of its own.")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME teamstead-vexaport-client)
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "${_vexaport_inst_dependency}, debconf (>= 0.5) | debconf-2.0")
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA
    ${_vexaport_packaging_out}/client/postinst ${_vexaport_packaging_src}/client/postrm
    ${_vexaport_packaging_src}/client/config ${_vexaport_packaging_src}/client/templates)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "Teamstead Vexaport control client
Shows and changes the routes, labels, locks and deck-control directions of a
Vexaport router through its server. Asks for the server's address when
installed.")

# The library of the helper is private to its folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})

include(CPack)

# Checks that the packages build and hold what the README says; every
# package needs the installer helper, so a build without it has none to check.
if(BUILD_TESTING AND TARGET VexaportInst)
  set(_vexaport_programs "")
  foreach(_vexaport_target TeamsteadVexaportServer StillPress VexaportEmulator TeamsteadVexaport)
    if(TARGET ${_vexaport_target})
      list(APPEND _vexaport_programs ${_vexaport_target})
    endif()
  endforeach()
  list(JOIN _vexaport_programs " " _vexaport_program_words)
  add_test(NAME installer.package_contents
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/installer/check_packages.sh
                   ${PROJECT_BINARY_DIR} "${_vexaport_program_words}")
  set_tests_properties(installer.package_contents PROPERTIES LABELS "installer;packaging" TIMEOUT 600)
endif()
