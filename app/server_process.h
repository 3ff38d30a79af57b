// The desktop program's virtual board server process as the system has it (one file per system:
// server_process_posix.cpp, server_process_windows.cpp): the program's file name, and the tie
// that ends the server should this program die without ending it.
#pragma once

#include <QProcess>
#include <QString>

// "ferrow-vboard", or "ferrow-vboard.exe" on Windows.
QString ServerProgramName();

// Before the server starts: on Linux it gets SIGTERM, which ends it with its states saved, when
// this program dies; elsewhere nothing (the server outlives a program that crashed, and is ended
// by its shutdown request otherwise).
void TieServerToThisProcess(QProcess& server);
