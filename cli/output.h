// Standard output of ferrow-cli. A reader that goes away (`ferrow-cli program app.hex | head -1`),
// a full disk or a closed descriptor must never stop a board operation midway: a write simply
// fails (console_system::PrepareStandardStreams sees to that at the start of main), the first
// failure is remembered with its reason, and once the command's work is done it ends with
// "ferrow-cli: cannot write standard output: <reason>" on stderr and a non-zero exit status.
#pragma once

#include <cstdio>
#include <string>

// fflush for every stream of the command; a failure of stdout is remembered.
void FlushStream(std::FILE* stream);
// A write to standard output that went past stdio (the HEX text of `read -` and `hex convert IN
// -`) failed: error is the writer's text.
void NoteOutputFailure(const std::string& error);
// True once a write to standard output failed.
bool OutputFailed();

// At the end of main: flushes stdout, and when anything of it was not written says so on stderr.
// Returns the command's exit status, 1 in place of a success whose output was lost; a failure
// keeps its own status.
int FinishOutput(int status);
