#include "stop_signals.h"

#include <signal.h>
#include <string.h>

#include <atomic>

namespace nt {

namespace {
std::atomic<int> g_signal(0);
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler stores into it");

void OnSignal(int signal) {
    RequestStop(signal);
}
} // namespace

void RequestStop(int signal) {
    int none = 0;
    g_signal.compare_exchange_strong(none, signal); // the first signal is the one reported
}

int StopSignal() {
    return g_signal.load();
}

std::string StoppedText() {
    const struct {
        int number;
        const char* name;
    } names[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& n : names)
        if (StopSignal() == n.number) return std::string("stopped by ") + n.name;
    return "stopped by signal " + std::to_string(StopSignal());
}

void InstallStopSignals() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // System calls go on after the handler: every step polls the flag, and a read or write that
    // failed with EINTR would be taken for a failure of the file.
    action.sa_flags = SA_RESTART;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int s : signals)
        sigaction(s, &action, nullptr);
}

} // namespace nt
