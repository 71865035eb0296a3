// Fault injection through the POSIX side of the OS seam: counts the calls of each kind the logic
// makes and makes one of them, the n-th of its kind (or that one and every later one), fail with a
// code of its own.
#ifndef INJECTOR_H
#define INJECTOR_H

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "osfs_posix_hook.h"

namespace faults {

using osfs::hook::Call;

// A code no real failure of these tests gives, so that a result carrying it came from the
// injected failure (ERROR_IO_DEVICE).
const uint32_t InjectedCode = 1117;

struct Kind {
    Call call;
    const char* name;
};
const Kind Kinds[] = {
    {osfs::hook::CallOpenRead, "open for reading"},
    {osfs::hook::CallOpenWrite, "open for writing"},
    {osfs::hook::CallRead, "read"},
    {osfs::hook::CallWrite, "write"},
    {osfs::hook::CallSetTime, "set time"},
    {osfs::hook::CallSetAttributes, "set attributes"},
    {osfs::hook::CallCreateFolder, "create folder"},
    {osfs::hook::CallDelete, "delete"},
    {osfs::hook::CallFreeSpace, "free space"},
    {osfs::hook::CallStartThread, "start a thread"},
    {osfs::hook::CallNewMonitor, "make a monitor"},
    {osfs::hook::CallRename, "rename"},
};

// Installed for its lifetime. With failAt 0 it only counts; with `onward` every call of the kind
// from the failAt-th on fails, as when a resource has run out. The extraction calls the seam from
// its reader and writer threads at once: the counts are atomic, and the first call that fails is
// the only one that writes the rest. A thread that cannot start fails only after a while, as a
// real start takes its time, so that the threads started before it get to run meanwhile.
class Injector {
  public:
    Injector(Call call = osfs::hook::CallCount, int failAt = 0, bool onward = false)
        : call_(call), failAt_(failAt), onward_(onward) {
        osfs::hook::Install(Watch, this);
    }
    ~Injector() { osfs::hook::Install(nullptr, nullptr); }
    Injector(const Injector&) = delete;
    Injector& operator=(const Injector&) = delete;

    int Count(Call call) const { return counts_[call]; }
    bool Fired() const { return fired_; }
    const std::string& FailedPath() const { return failedPath_; } // "" for a call on a file

  private:
    static uint32_t Watch(void* context, Call call, const char* path) {
        Injector& self = *static_cast<Injector*>(context);
        const int n = ++self.counts_[call];
        if (call != self.call_ || self.failAt_ == 0 || n < self.failAt_ ||
            (n > self.failAt_ && !self.onward_))
            return 0;
        if (!self.fired_.exchange(true)) self.failedPath_ = path ? path : "";
        if (call == osfs::hook::CallStartThread)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return InjectedCode;
    }

    Call call_;
    int failAt_;
    bool onward_;
    std::atomic<int> counts_[osfs::hook::CallCount] = {};
    std::atomic<bool> fired_{false};
    std::string failedPath_;
};

} // namespace faults

#endif
