/* The installer helper's exported entry points, called by the packages'
 * maintainer scripts through the VexaportInst program or by any installer
 * that loads libvexaportinst.so.
 *
 * Both take the installation's CustomActionData; NULL reads it from the
 * environment variable CustomActionData. Every step is reported on standard
 * error and to syslog, one line each. */
#ifndef VEXAPORT_INSTALLER_VEXAPORT_INST_H
#define VEXAPORT_INSTALLER_VEXAPORT_INST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets up a server ("1,...") or client ("2,...") installation. 0 on
 * success, 1639 on failure. */
uint32_t Install(const char* customActionData);

/* Undoes a server installation; the data is the install directory. Always
 * returns 0. */
uint32_t Uninstall(const char* customActionData);

#ifdef __cplusplus
}
#endif

#endif
