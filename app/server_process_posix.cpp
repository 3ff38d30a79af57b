/*
 * Supplies the server's file name and, on Linux, its death signal.
 */
#include "app/server_process.h"

#if defined(__linux__)
#include <sys/prctl.h>

#include <csignal>
#endif

QString ServerProgramName() { return QStringLiteral("ferrow-vboard"); }

void TieServerToThisProcess(QProcess& server)
{
#if defined(__linux__)
    // Runs in the forked child, before exec.
    server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#else
    (void)server;
#endif
}
