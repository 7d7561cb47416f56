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

include(GNUInstallDirs)

# The install directory of the server and the helper (fixed: the maintainer
# scripts and the helper name it), and where the frames live. Variable data
# does not belong under /usr; the server's folder links there. Under the
# prefix /usr (the packages) variable data and configuration go to /var and
# /etc, as GNUInstallDirs has it; under any other prefix P to P/var and
# P/etc.
set(VEXAPORT_PACKAGE_DIR /usr/lib/teamstead-vexaport)
set(VEXAPORT_FRAME_DATA_DIR /var/lib/teamstead-vexaport)
set(VEXAPORT_SERVICE_UNIT veltrane-teamstead-vexaport-daemon.service)
set(_vexaport_package_dest lib/teamstead-vexaport)
set(_vexaport_packaging_src ${PROJECT_SOURCE_DIR}/packaging)
set(_vexaport_packaging_out ${PROJECT_BINARY_DIR}/packaging)
set(_vexaport_system_src ${_vexaport_packaging_src}/system)
# Sets _vexaport_var and _vexaport_etc at install time (see above): the
# folders as installed; file(INSTALL) puts DESTDIR in front by itself, the
# other file() calls need _vexaport_staged_var.
set(_vexaport_system_roots [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(_vexaport_var "/var")
    set(_vexaport_etc "/etc")
  else()
    set(_vexaport_var "${CMAKE_INSTALL_PREFIX}/var")
    set(_vexaport_etc "${CMAKE_INSTALL_PREFIX}/etc")
  endif()
  set(_vexaport_staged_var "$ENV{DESTDIR}${_vexaport_var}")
]])

# Each package's copyright and Debian changelog, in its doc folder.
set(_vexaport_changelog ${_vexaport_packaging_out}/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${_vexaport_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_vexaport_packaging_out}
  COMMAND ${CMAKE_COMMAND} -DGZIP=${VEXAPORT_GZIP} -DSOURCE=${_vexaport_packaging_src}/changelog
          -DOUTPUT=${_vexaport_changelog} -P ${VEXAPORT_MANPAGE_SCRIPT}
  DEPENDS ${_vexaport_packaging_src}/changelog ${VEXAPORT_MANPAGE_SCRIPT}
  VERBATIM)
add_custom_target(vexaport_changelog ALL DEPENDS ${_vexaport_changelog})
foreach(_vexaport_component server client inst)
  set(_vexaport_package teamstead-vexaport-${_vexaport_component})
  install(FILES ${_vexaport_packaging_src}/copyright ${_vexaport_changelog}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_vexaport_package} COMPONENT ${_vexaport_component})
  configure_file(${_vexaport_packaging_src}/lintian-overrides.in ${_vexaport_packaging_out}/overrides/${_vexaport_package}
                 @ONLY)
  install(FILES ${_vexaport_packaging_out}/overrides/${_vexaport_package}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${_vexaport_component})
endforeach()

# --- teamstead-vexaport-inst
if(TARGET VexaportInst AND TARGET vexaport_inst_shared)
  install(TARGETS VexaportInst RUNTIME DESTINATION ${_vexaport_package_dest} COMPONENT inst)
  # In a folder of its own below the helper's: a library private to the
  # helper, for which ldconfig has nothing to do.
  install(TARGETS vexaport_inst_shared LIBRARY DESTINATION ${_vexaport_package_dest}/lib COMPONENT inst NAMELINK_SKIP)
  vexaport_add_manpage(VexaportInst 8 inst)
endif()
vexaport_add_manpage(VexaportUninstaller 8 inst)

# --- teamstead-vexaport-server
if(TARGET TeamsteadVexaportServer)
  install(TARGETS TeamsteadVexaportServer RUNTIME DESTINATION ${_vexaport_package_dest}/Server COMPONENT server)
  vexaport_add_manpage(TeamsteadVexaportServer 8 server)
  # The packaged unit, for the packaged program; a plain install has "-i"
  # write the unit for wherever it put the program.
  set(_vexaport_unit ${_vexaport_packaging_out}/${VEXAPORT_SERVICE_UNIT})
  add_custom_command(
    OUTPUT ${_vexaport_unit}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_vexaport_packaging_out}
    COMMAND make_unit_file ${_vexaport_unit} ${VEXAPORT_PACKAGE_DIR}/Server/TeamsteadVexaportServer
    DEPENDS make_unit_file)
  add_custom_target(vexaport_service_unit ALL DEPENDS ${_vexaport_unit})
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      file(INSTALL \"${_vexaport_unit}\" \"${_vexaport_system_src}/teamstead-vexaport-firewall.service\"
           DESTINATION /usr/lib/systemd/system)
    endif()
    " COMPONENT server)
endif()
if(TARGET StillPress)
  install(TARGETS StillPress RUNTIME DESTINATION ${_vexaport_package_dest}/Server COMPONENT server)
  # StillPress loads the image reader from its own folder.
  install(TARGETS StillPressImageReader LIBRARY DESTINATION ${_vexaport_package_dest}/Server COMPONENT server)
  vexaport_add_manpage(StillPress 1 server)
endif()
if(TARGET VexaportEmulator)
  install(TARGETS VexaportEmulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
  vexaport_add_manpage(VexaportEmulator 1 server)
endif()
vexaport_add_manpage(VexaportFirmwareUpdater 1 server)
vexaport_add_manpage(VexaportFirewallTool 8 server)
# The web gateway: its unit (not enabled: an administrator sets a password,
# then enables it) and its configuration, which holds no secret until
# `VexaportWeb --set-password` writes the hash (readable by root alone).
if(TARGET VexaportWeb)
  vexaport_add_manpage(VexaportWeb 1 server)
  install(CODE "${_vexaport_system_roots}
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      file(INSTALL \"${_vexaport_packaging_src}/web/vexaport-web.service\" DESTINATION /usr/lib/systemd/system)
    endif()
    file(INSTALL \"${_vexaport_packaging_src}/web/web.json\" DESTINATION \"\${_vexaport_etc}/vexaport\")
    " COMPONENT server)
endif()
# The router's udev rules: the helper's driver package, and the rules udev
# reads.
install(FILES ${_vexaport_system_src}/vexaport.rules DESTINATION ${_vexaport_package_dest}/Driver COMPONENT server)
install(FILES ${_vexaport_system_src}/vexaport.rules DESTINATION lib/udev/rules.d
        RENAME 70-vexaport.rules COMPONENT server)
# The router group and the service account, and the router's socket folder.
install(FILES ${_vexaport_system_src}/teamstead-vexaport-server.sysusers DESTINATION lib/sysusers.d
        RENAME teamstead-vexaport-server.conf COMPONENT server)
install(FILES ${_vexaport_system_src}/teamstead-vexaport-server.tmpfiles DESTINATION lib/tmpfiles.d
        RENAME teamstead-vexaport-server.conf COMPONENT server)
# The port as a firewalld service and a ufw application.
install(FILES ${_vexaport_system_src}/teamstead-vexaport.firewalld.xml DESTINATION lib/firewalld/services
        RENAME teamstead-vexaport.xml COMPONENT server)
install(CODE "${_vexaport_system_roots}
  file(INSTALL \"${_vexaport_system_src}/teamstead-vexaport.ufw\" DESTINATION \"\${_vexaport_etc}/ufw/applications.d\"
       RENAME teamstead-vexaport)
  " COMPONENT server)
# The frame folders and the server folder's links to them.
install(CODE "${_vexaport_system_roots}
  foreach(_frames FrameStore ConvertedFrameStore)
    file(MAKE_DIRECTORY \"\${_vexaport_staged_var}/lib/teamstead-vexaport/\${_frames}\")
    set(_link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_vexaport_package_dest}/Server/\${_frames}\")
    get_filename_component(_folder \"\${_link}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${_folder}\")
    file(CREATE_LINK \"\${_vexaport_var}/lib/teamstead-vexaport/\${_frames}\" \"\${_link}\" SYMBOLIC)
  endforeach()
  " COMPONENT server)

# --- teamstead-vexaport-client
vexaport_add_manpage(TeamsteadVexaport 1 client)
vexaport_add_manpage(vexaportctl 1 client)
install(FILES ${_vexaport_packaging_src}/teamstead-vexaport.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT client)

# Maintainer scripts, with the folders filled in.
foreach(_vexaport_script server/postinst server/prerm server/postrm client/postinst)
  configure_file(${_vexaport_packaging_src}/${_vexaport_script}.in ${_vexaport_packaging_out}/${_vexaport_script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME teamstead-vexaport)
set(CPACK_PACKAGE_VENDOR "Veltrane Design")
set(CPACK_PACKAGE_CONTACT "Teamstead Vexaport developers <vexaport@veltrane-design.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Packaged here, not upstream's own Debian packaging: a Debian revision, and
# changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server client inst)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Stripped programs; their debug symbols go beside the packages as .debug
# files (debug/.build-id/), as dh_strip would split them.
set(CPACK_PRE_BUILD_SCRIPTS ${_vexaport_packaging_src}/SplitDebugInfo.cmake)

set(_vexaport_inst_dependency "teamstead-vexaport-inst (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")

set(CPACK_DEBIAN_INST_PACKAGE_NAME teamstead-vexaport-inst)
set(CPACK_COMPONENT_INST_DESCRIPTION "Teamstead Vexaport installer helper and uninstaller
VexaportInst and libvexaportinst.so set up and remove the Teamstead Vexaport
server (service, udev rules, firewall opening) and the control client's
server settings; the server and client packages run them from their
maintainer scripts. VexaportUninstaller removes the whole product with
administrator rights.")
set(CPACK_DEBIAN_INST_PACKAGE_RECOMMENDS "pkexec")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME teamstead-vexaport-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "${_vexaport_inst_dependency}, passwd")
# StillPress reads TIFF, WebP and TGA through the Qt image-format plugins.
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "systemd, qt6-image-formats-plugins")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "nftables | firewalld | ufw")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${_vexaport_packaging_out}/server/postinst ${_vexaport_packaging_out}/server/prerm
    ${_vexaport_packaging_out}/server/postrm ${_vexaport_packaging_src}/server/conffiles)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "Teamstead Vexaport router server
Serves the Vexaport video and deck-control router to the control clients on
TCP port 9990, converts still images for its keyer with StillPress, and
includes the router emulator, the firmware updater and the web control
panel and JSON API (VexaportWeb, a service of its own that the
administrator enables once a password is set). Runs as the systemd
service veltrane-teamstead-vexaport-daemon, installs the router's udev
rules, and opens the port in the firewall that runs (firewalld, ufw or the
nftables input chain).")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME teamstead-vexaport-client)
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "${_vexaport_inst_dependency}, debconf (>= 0.5) | debconf-2.0")
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA
    ${_vexaport_packaging_out}/client/postinst ${_vexaport_packaging_src}/client/postrm
    ${_vexaport_packaging_src}/client/config ${_vexaport_packaging_src}/client/templates
    ${_vexaport_packaging_src}/client/triggers)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "Teamstead Vexaport control client
Shows and changes the routes, labels, locks and deck-control directions of a
Vexaport router through its server, in a desktop program and from the
shell (vexaportctl, for scripts, cron jobs and salvos). Asks for the
server's address when installed.")

# The library of the helper is private to its folder.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})

include(CPack)

# Every program answers --help and --version without doing anything else.
if(BUILD_TESTING)
  set(_vexaport_info_programs "")
  foreach(_vexaport_target TeamsteadVexaportServer StillPress VexaportEmulator TeamsteadVexaport
          VexaportFirmwareUpdater VexaportInst VexaportFirewallTool VexaportUninstaller vexaportctl VexaportWeb)
    if(TARGET ${_vexaport_target})
      list(APPEND _vexaport_info_programs ${_vexaport_target})
    endif()
  endforeach()
  add_test(NAME programs.help_and_version
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/system/help_and_version.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
                   ${PROJECT_VERSION} ${_vexaport_info_programs})
  set_tests_properties(programs.help_and_version PROPERTIES LABELS "installer;packaging" TIMEOUT 120)
  add_test(NAME installer.install_prefix
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/installer/check_install_prefix.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(installer.install_prefix PROPERTIES LABELS "installer;packaging" TIMEOUT 300)
endif()

# Checks that the packages build and hold what the README says; every
# package needs the installer helper, so a build without it has none to check.
if(BUILD_TESTING AND TARGET VexaportInst)
  set(_vexaport_programs ${_vexaport_info_programs})
  list(REMOVE_ITEM _vexaport_programs VexaportInst)
  list(JOIN _vexaport_programs " " _vexaport_program_words)
  add_test(NAME installer.package_contents
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/installer/check_packages.sh
                   ${PROJECT_BINARY_DIR} "${_vexaport_program_words}")
  set_tests_properties(installer.package_contents PROPERTIES LABELS "installer;packaging" TIMEOUT 600)
endif()
