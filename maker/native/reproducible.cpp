#include "reproducible.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "sfxformat.h"
#include "terminal_text.h"
#include "tvarchiveid.h"

namespace nt {

namespace {
bool ReadAt(void* context, int64_t offset, void* buffer, uint32_t count) {
    int fd = *static_cast<int*>(context);
    return pread(fd, buffer, count, offset) == static_cast<ssize_t>(count);
}

// FNV-1a over the whole file, 64 bits.
bool HashFile(int fd, uint64_t* hash) {
    std::vector<uint8_t> buffer(1 << 20);
    uint64_t h = 0xCBF29CE484222325ull;
    for (int64_t at = 0;;) {
        ssize_t n = pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0) return false;
        if (n == 0) break;
        for (ssize_t i = 0; i < n; ++i)
            h = (h ^ buffer[static_cast<size_t>(i)]) * 0x100000001B3ull;
        at += n;
    }
    *hash = h;
    return true;
}
} // namespace

int64_t SourceDateEpoch() {
    const char* text = getenv("SOURCE_DATE_EPOCH");
    if (!text || !*text) return -1;
    char* end = nullptr;
    errno = 0;
    long long epoch = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || epoch < 0 || epoch > 0xFFFFFFFFll) return -2;
    return epoch;
}

std::string DeriveArchiveId(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return NameText(path) + ": " + strerror(errno);
    std::string error = DeriveArchiveIdOf(fd, path);
    close(fd);
    return error;
}

std::string DeriveArchiveIdOf(int fd, const std::string& name) {
    int32_t payload = sfx::FindPayloadOffset(ReadAt, &fd);
    uint64_t hash = 0;
    bool ok = payload > 0 && HashFile(fd, &hash);
    std::string id = tv::ArchiveIdText(static_cast<uint32_t>(hash % tv::ArchiveIdNumberLimit));
    ok = ok && pwrite(fd, id.data(), id.size(), int64_t(payload) + sfx::HeaderArchiveId) ==
                   static_cast<ssize_t>(id.size());
    return ok ? std::string() : NameText(name) + ": the ArchiveId could not be written";
}

} // namespace nt
