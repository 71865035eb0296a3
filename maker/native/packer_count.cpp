#include "packer_count.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "tvpipeline.h"

namespace nt {

namespace {
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The smallest quota on the way from this process's cgroup up to the root (v2), or the cpu
// controller's quota (v1); 0 for none.
uint32_t CgroupProcessors() {
    uint32_t least = 0;
    auto take = [&least](uint32_t n) {
        if (n != 0 && (least == 0 || n < least)) least = n;
    };
    std::istringstream lines(FileText("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 3, "0::") != 0) continue;
        for (std::string path = line.substr(3); !path.empty();) {
            take(QuotaProcessors(FileText("/sys/fs/cgroup" + path + "/cpu.max")));
            if (path == "/") break;
            size_t slash = path.rfind('/');
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }
    std::string quota = FileText("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
    std::string period = FileText("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    if (!quota.empty() && !period.empty() && quota[0] != '-')
        take(QuotaProcessors(quota.substr(0, quota.find('\n')) + " " + period));
    return least;
}
} // namespace

uint32_t QuotaProcessors(const std::string& text) {
    std::istringstream in(text);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || period <= 0 || quota == "max") return 0;
    char* end = nullptr;
    long long q = strtoll(quota.c_str(), &end, 10);
    if (*end != '\0' || q <= 0) return 0;
    long long n = (q + period - 1) / period;
    return n > 4096 ? 4096 : static_cast<uint32_t>(n);
}

uint32_t PackerCount() {
    // The engine's count already follows the processors this process may run on.
    uint32_t n = tv::DefaultPackingWorkers();
    uint32_t quota = CgroupProcessors();
    return quota != 0 && quota < n ? quota : n;
}

} // namespace nt
