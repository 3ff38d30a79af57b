#include "app/server_process.h"

#include <QProcess>

QString ServerProgramName() { return QStringLiteral("ferrow-vboard.exe"); }

// Windows has no signal for a parent's death; a job object would end the server by
// TerminateProcess, which saves nothing.
void TieServerToThisProcess(QProcess&) {}
