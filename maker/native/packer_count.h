// How many packers a native build starts when -j does not say: the processors this process may
// run on (its affinity mask, as taskset and container runtimes set it), fewer when a cgroup CPU
// quota allows less, and at most the engine's limit.
#ifndef NATIVE_PACKER_COUNT_H
#define NATIVE_PACKER_COUNT_H

#include <stdint.h>

#include <string>

namespace nt {

uint32_t PackerCount();

// The processors a cgroup quota allows, rounded up: the text of cgroup v2's cpu.max
// ("max 100000", "150000 100000") or cgroup v1's "QUOTA PERIOD"; 0 for no limit or a text that is
// not one.
uint32_t QuotaProcessors(const std::string& quotaAndPeriod);

} // namespace nt

#endif
