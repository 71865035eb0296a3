// Entry writer: header, name, blocks of at most SourceBlockSize content bytes (each compressed on
// its own), checksum.
#include "tventry.h"

#include <memory>

#include <zlib.h>

#include "bytereader.h"
#include "tverrors.h"
#include "tvimages.h"
#include "tvutils.h"
#include "u_messages.h"
#include "u_shared.h"

namespace tv {

namespace {
// One read buffer for the whole run: no allocation per read.
uint8_t* ReadBuffer() {
    static std::unique_ptr<uint8_t[]> buffer(new uint8_t[sfx::MaxPackedBlock]);
    return buffer.get();
}

// Closes the source file on every way out of WriteEntry.
struct SourceFile {
    osfs::Handle h;
    ~SourceFile() { osfs::Close(h); }
};

void WriteHeader(BuildState& state, const sfx::SfxEntryHeader& e, const std::string& name,
                 const std::string& item) {
    uint8_t raw[sfx::EntryHeaderSize];
    sfx::EncodeEntryHeader(e, raw);
    AppendToTarget(state, raw, sizeof raw, item);
    AppendToTarget(state, name.data(), static_cast<uint32_t>(name.size()), item);
    state.checksum = sfx::ByteSum(name.data(), static_cast<uint32_t>(name.size()));
}

void WriteChecksum(BuildState& state, const std::string& item) {
    uint8_t raw[sfx::ChecksumSize];
    sfx::PutU32(raw, state.checksum);
    AppendToTarget(state, raw, sizeof raw, item);
}

// Writes n content bytes from the read buffer as one block (or raw) and adds them to the checksum.
void WriteBlock(BuildState& state, uint32_t n, const std::string& item) {
    const uint8_t* data = ReadBuffer();
    if (state.request.Compressed) {
        std::vector<uint8_t> packed = CompressBlock(data, n); // released on every way out
        if (packed.size() > sfx::MaxPackedBlock)
            throw BuildError(SystemErrorText(osfs::ErrorNotEnoughMemory));
        uint8_t raw[sfx::BlockHeaderSize];
        sfx::EncodeBlockHeader(static_cast<int32_t>(n), static_cast<int32_t>(packed.size()), raw);
        // Check the whole block, with room left for the checksum and the end record, before any
        // of it is written: an archive of 2 GiB or more is one the stub cannot read.
        const int64_t tail = sfx::ChecksumSize + sfx::EntryHeaderSize;
        if (state.position + static_cast<int64_t>(sizeof raw + packed.size()) + tail >
            sfx::MaxArchiveSize)
            throw BuildError(FillMessage(MsgArchiveTooLarge, {item}));
        AppendToTarget(state, raw, sizeof raw, item);
        AppendToTarget(state, packed.data(), static_cast<uint32_t>(packed.size()), item);
    } else {
        AppendToTarget(state, data, n, item);
    }
}
} // namespace

std::vector<uint8_t> CompressBlock(const uint8_t* data, uint32_t count) {
    z_stream z = {};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw BuildError(MsgCompressionError);
    std::vector<uint8_t> out(deflateBound(&z, count));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = count;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc;
    // The bound makes one call enough; should zlib want more room, give it and finish the stream.
    while ((rc = deflate(&z, Z_FINISH)) == Z_OK || (rc == Z_BUF_ERROR && z.avail_out == 0)) {
        size_t used = out.size() - z.avail_out;
        out.resize(out.size() * 2);
        z.next_out = out.data() + used;
        z.avail_out = static_cast<uInt>(out.size() - used);
    }
    size_t packed = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw BuildError(MsgCompressionError);
    out.resize(packed);
    out.shrink_to_fit();
    return out;
}

bool HasProgressWindow(const BuildHost& host) {
    return host.UpdateProgress != nullptr;
}

void UpdateProgress(BuildState& state, int32_t fileDone, int32_t fileSize) {
    const BuildHost& host = *state.host;
    if (!HasProgressWindow(host)) return;
    host.UpdateProgress(host.context, fileDone, fileSize, state.doneTotal, state.total);
    if (host.PumpMessages) host.PumpMessages(host.context);
}

void AppendToTarget(BuildState& state, const void* data, uint32_t count, const std::string& item) {
    if (state.position + count > sfx::MaxArchiveSize)
        throw BuildError(FillMessage(MsgArchiveTooLarge, {item}));
    if (!osfs::Write(state.target, data, count)) ThrowLastError(state.request.Target);
    state.position += count;
}

void WriteEntry(BuildState& state) {
    const tfile& item = state.items[state.index];
    sfx::SfxEntryHeader e = {};
    e.NameLength = static_cast<int32_t>(item.Name.size());
    e.FileSize = item.FileSize;
    e.FileTime = item.FileTime;
    e.Attributes = item.Attributes;
    std::string path = state.request.Source + item.Name;

    if (static_cast<uint32_t>(item.Attributes) & sfx::AttrFolder) {
        e.FileSize = 0;
        WriteHeader(state, e, item.Name, path);
        WriteChecksum(state, path);
        return;
    }

    const BuildHost& host = *state.host;
    if (HasProgressWindow(host)) {
        if (host.SetSourceLine) host.SetSourceLine(host.context, path);
        if (host.PumpMessages) host.PumpMessages(host.context);
    }
    SourceFile source = {osfs::OpenRead(path.c_str())};
    if (!source.h) ThrowLastError(path);
    e.IsExecutableFile = SameText(path, state.request.ExecutableFile) ? 1 : 0;
    WriteHeader(state, e, item.Name, path);

    uint8_t* buffer = ReadBuffer();
    int32_t position = 0;
    while (!AbortRequested && position < item.FileSize) {
        uint32_t n = static_cast<uint32_t>(item.FileSize - position);
        if (n > sfx::SourceBlockSize) n = sfx::SourceBlockSize;
        if (!osfs::Read(source.h, buffer, n)) ThrowLastError(path);
        WriteBlock(state, n, path);
        UpdateProgress(state, position, item.FileSize);
        state.checksum += sfx::ByteSum(buffer, n);
        position += static_cast<int32_t>(n);
    }
    WriteChecksum(state, path);
    osfs::Close(source.h);
    source.h = nullptr;
    UpdateProgress(state, item.FileSize, item.FileSize);
    state.doneTotal += item.FileSize;
}

void WriteSelfDeleteEntry(BuildState& state) {
    const std::string name = sfx::SelfDeleteEntryName;
    if (!SelfDeleteImage.data || SelfDeleteImage.size == 0) throw BuildError(MsgInternalError);
    sfx::SfxEntryHeader e = {};
    e.IsSelfDeleteHelper = 1;
    e.NameLength = static_cast<int32_t>(name.size());
    e.FileSize = static_cast<int32_t>(SelfDeleteImage.size);
    WriteHeader(state, e, name, name);
    uint8_t* buffer = ReadBuffer();
    for (uint32_t done = 0; done < SelfDeleteImage.size;) {
        uint32_t n = SelfDeleteImage.size - done;
        if (n > sfx::SourceBlockSize) n = sfx::SourceBlockSize;
        memcpy(buffer, SelfDeleteImage.data + done, n);
        WriteBlock(state, n, name);
        state.checksum += sfx::ByteSum(buffer, n);
        done += n;
    }
    WriteChecksum(state, name);
}

} // namespace tv
