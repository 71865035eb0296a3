// The stop signals: SIGINT, SIGTERM and SIGHUP ask the running command to stop at its next step
// (the next item or block of a build, the next entry or block of a walk); it then removes what an
// unfinished pack or extract wrote and ends with 128 + the signal.
#ifndef NATIVE_STOP_SIGNALS_H
#define NATIVE_STOP_SIGNALS_H

#include <string>

namespace nt {

// Installs the handler for the three signals. The handler only stores the signal's number in a
// lock-free atomic, which is safe in a handler; everything else happens on the command's thread.
void InstallStopSignals();
// The signal that asked to stop, 0 while none did.
int StopSignal();
// What the handler does (also for the tests).
void RequestStop(int signal);
// How a stop is said: "stopped by SIGINT" (by the signal that asked to stop).
std::string StoppedText();

} // namespace nt

#endif
