// Entry writer: header, name, blocks of at most SourceBlockSize content bytes (each compressed on
// its own, by the pipeline), checksum.
#include "tventry.h"

#include "bytereader.h"
#include "sfxformat.h"
#include "tverrors.h"
#include "tvutils.h"
#include "u_messages.h"
#include "u_shared.h"

namespace tv {

namespace {
// Bytes gathered before they are written; larger pieces are written directly.
const size_t GatherSize = 1 << 20;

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

// Writes one packed block (or its raw content) and adds its content to the checksum.
void WriteBlock(BuildState& state, const PackedBlock& block, const std::string& item) {
    const std::vector<uint8_t>& bytes = block.bytes;
    if (state.request.Compressed) {
        if (bytes.size() > sfx::MaxPackedBlock)
            throw BuildError(SystemErrorText(osfs::ErrorNotEnoughMemory));
        uint8_t raw[sfx::BlockHeaderSize];
        sfx::EncodeBlockHeader(static_cast<int32_t>(block.rawLength),
                               static_cast<int32_t>(bytes.size()), raw);
        // Check the whole block, with room left for the checksum and the end record, before any
        // of it is written: an archive of 2 GiB or more is one the stub cannot read.
        const int64_t tail = sfx::ChecksumSize + sfx::EntryHeaderSize;
        if (state.position + static_cast<int64_t>(sizeof raw + bytes.size()) + tail >
            sfx::MaxArchiveSize)
            throw BuildError(FillMessage(MsgArchiveTooLarge, {item}));
        AppendToTarget(state, raw, sizeof raw, item);
    }
    AppendToTarget(state, bytes.data(), static_cast<uint32_t>(bytes.size()), item);
    state.checksum += block.sum;
}

// Fills the sum and the stored bytes of a block of the helper image, which no pipeline packs.
void PackContent(const uint8_t* data, uint32_t count, bool compress, Compressor& compressor,
                 PackedBlock* block) {
    block->rawLength = count;
    block->sum = sfx::ByteSum(data, count);
    if (compress) {
        compressor.Pack(data, count, &block->bytes);
        block->bytes.shrink_to_fit();
    } else {
        block->bytes.assign(data, data + count);
    }
}

bool KeepWaiting(void* context) {
    return !CancelRequested(*static_cast<BuildState*>(context));
}

// The next piece of the pipeline, which must be the block of the current item at `offset`; false
// when the build was cancelled while it waited (a reader may wait on a file that never answers).
bool TakeBlock(BuildState& state, int32_t offset, PackedBlock* block) {
    if (!state.pipeline->Take(block, KeepWaiting, &state)) return false;
    if (block->item != state.index || block->offset != offset) throw BuildError(MsgInternalError);
    return true;
}
} // namespace

bool CancelRequested(BuildState& state) {
    const BuildHost& host = *state.host;
    if (!state.cancelled && host.CancelRequested)
        state.cancelled = host.CancelRequested(host.context);
    return state.cancelled;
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
    std::vector<uint8_t>& unwritten = state.unwritten;
    if (state.hashesContent) state.contentHash.Add(data, count);
    if (unwritten.size() + count > GatherSize) FlushTarget(state);
    if (count >= GatherSize) {
        if (!osfs::Write(state.target, data, count)) ThrowLastError(state.request.Target);
    } else {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        unwritten.insert(unwritten.end(), bytes, bytes + count);
    }
    state.position += count;
}

void FlushTarget(BuildState& state) {
    if (state.unwritten.empty()) return;
    bool written = osfs::Write(state.target, state.unwritten.data(),
                               static_cast<uint32_t>(state.unwritten.size()));
    state.unwritten.clear();
    if (!written) ThrowLastError(state.request.Target);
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
    // The first piece says whether the file opened; it also holds the first block.
    PackedBlock block;
    if (!TakeBlock(state, 0, &block)) return;
    if (block.openFailed) throw BuildError(block.failure);
    e.IsExecutableFile = state.index == state.executable ? 1 : 0;
    WriteHeader(state, e, item.Name, path);

    int32_t position = 0;
    while (!CancelRequested(state) && position < item.FileSize) {
        if (position != 0 && !TakeBlock(state, position, &block)) break;
        if (!block.failure.empty()) throw BuildError(block.failure);
        WriteBlock(state, block, path);
        UpdateProgress(state, position, item.FileSize);
        position += static_cast<int32_t>(block.rawLength);
    }
    WriteChecksum(state, path);
    UpdateProgress(state, item.FileSize, item.FileSize);
    state.doneTotal += item.FileSize;
}

void WriteSelfDeleteEntry(BuildState& state) {
    const std::string name = sfx::SelfDeleteEntryName;
    const ImageBlock& helper = state.inputs->SelfDeleteImage;
    if (!helper.data || helper.size == 0) throw BuildError(MsgInternalError);
    sfx::SfxEntryHeader e = {};
    e.IsSelfDeleteHelper = 1;
    e.NameLength = static_cast<int32_t>(name.size());
    e.FileSize = static_cast<int32_t>(helper.size);
    WriteHeader(state, e, name, name);
    Compressor compressor;
    for (uint32_t done = 0; done < helper.size;) {
        uint32_t n = helper.size - done;
        if (n > sfx::SourceBlockSize) n = sfx::SourceBlockSize;
        PackedBlock block;
        PackContent(helper.data + done, n, state.request.Compressed, compressor, &block);
        WriteBlock(state, block, name);
        done += n;
    }
    WriteChecksum(state, name);
}

} // namespace tv
