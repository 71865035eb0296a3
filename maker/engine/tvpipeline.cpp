// The packing pipeline. Readers claim pieces in archive order from one cursor over the files added
// and not yet claimed;
// each piece lands in a ring of slots at the place of its sequence number, goes through a packer
// when it needs packing, and the writer empties the ring in that order. A piece is claimed only
// while the ring has room and the content in flight stays within its limit; the piece the writer
// waits for is always claimed or claimable (nothing before it waits), so nothing deadlocks, and
// the memory stays bounded however the items are sized.
#include "tvpipeline.h"

#include <deque>
#include <exception>

#include "tverrors.h"
#include "u_messages.h"
#include "u_shared.h"

namespace tv {

namespace {
// Pieces waiting for the writer at most; many small files need many (reading ahead must reach
// past a stretch of small files to the large ones behind it), and an empty slot costs little.
const size_t RingSize = 16384;

struct Slot {
    bool ready = false; // the block is complete and waits for the writer
    PackedBlock block;
    std::vector<uint8_t> raw; // content read and waiting for a packer
};

// A file added and not wholly claimed yet.
struct Pending {
    size_t item;      // index into the item list
    std::string name; // relative to the source folder
    int32_t size;
};
} // namespace

struct PackingPipeline::Shared {
    const BuildRequest* request = nullptr;
    osfs::Monitor* monitor = nullptr;
    // The cursor: the next piece to claim is in the first pending file, at nextOffset.
    std::deque<Pending> pending;
    int32_t nextOffset = 0;
    size_t added = 0;                 // items added, folders included
    bool allAdded = false;            // EndItems was called
    uint64_t claimed = 0, taken = 0;  // pieces
    uint64_t inFlight = 0, limit = 0; // content bytes claimed and not yet taken
    bool stop = false;                // the writer is done: claim nothing more
    bool failed = false; // a piece failed: the writer stops there, nothing behind it is needed
    std::vector<Slot> ring;
    std::deque<uint64_t> toPack; // pieces read and waiting for a packer, oldest first
    uint32_t readersRunning = 0;
    // Take reads and packs by itself when no thread runs.
    Compressor inlineCompressor;
};

namespace {
typedef PackingPipeline::Shared Shared;

// The piece under the cursor, without moving it; false when every file added has been claimed.
bool PeekPiece(const Shared& s, PackedBlock* piece) {
    if (s.pending.empty()) return false;
    const Pending& file = s.pending.front();
    int32_t left = file.size - s.nextOffset;
    piece->item = file.item;
    piece->offset = s.nextOffset;
    piece->rawLength = left > static_cast<int32_t>(sfx::SourceBlockSize)
                           ? sfx::SourceBlockSize
                           : static_cast<uint32_t>(left);
    return true;
}

// Moves the cursor past the piece; the path of its file for the reader.
void AdvanceCursor(Shared& s, const PackedBlock& piece, std::string* path) {
    const Pending& file = s.pending.front();
    *path = s.request->Source + file.name;
    s.nextOffset = piece.offset + static_cast<int32_t>(piece.rawLength);
    if (s.nextOffset >= file.size) {
        s.pending.pop_front();
        s.nextOffset = 0;
    }
}

bool HasRoom(const Shared& s, uint32_t rawLength) {
    if (s.claimed - s.taken >= s.ring.size()) return false;
    return s.inFlight == 0 || s.inFlight + rawLength <= s.limit;
}

// Claims the next piece, waiting for it to be added and for room; false when there is nothing
// (more) to do. Called and returns with the monitor held.
bool Claim(Shared& s, PackedBlock* piece, std::string* path, uint64_t* sequence) {
    for (;;) {
        if (s.stop || s.failed) return false;
        if (PeekPiece(s, piece)) {
            if (HasRoom(s, piece->rawLength)) break;
        } else if (s.allAdded) {
            return false;
        }
        osfs::Wait(s.monitor);
    }
    AdvanceCursor(s, *piece, path);
    *sequence = s.claimed++;
    s.inFlight += piece->rawLength;
    return true;
}

// Reads the piece's content from its file. True when the content waits in `raw` for packing;
// false when the piece is complete already: a failure (kept in the piece for the writer, which
// reports it when it reaches this place of the archive) or content stored as it is.
bool ReadPiece(const Shared& s, const std::string& path, PackedBlock* piece,
               std::vector<uint8_t>* raw) {
    try {
        osfs::Handle h = osfs::OpenRead(path.c_str());
        if (!h) {
            piece->failure = LastErrorText(path);
            piece->openFailed = true;
            return false;
        }
        raw->resize(piece->rawLength);
        bool ok = (piece->offset == 0 || osfs::Seek(h, piece->offset)) &&
                  (piece->rawLength == 0 || osfs::Read(h, raw->data(), piece->rawLength));
        if (!ok) piece->failure = LastErrorText(path);
        osfs::Close(h);
        if (!ok) return false;
        piece->sum = sfx::ByteSum(raw->data(), piece->rawLength);
        if (s.request->Compressed) return true;
        piece->bytes.swap(*raw);
    } catch (const std::exception& e) {
        piece->failure = e.what();
    }
    return false;
}

// Packs the content and releases it before the packed bytes are cut to their size, so that a
// packer never holds more than the content and zlib's bound at once.
void PackPiece(Compressor& compressor, std::vector<uint8_t>* raw, PackedBlock* piece) {
    try {
        compressor.Pack(raw->data(), piece->rawLength, &piece->bytes);
        std::vector<uint8_t>().swap(*raw);
        piece->bytes.shrink_to_fit();
    } catch (const std::exception& e) {
        piece->failure = e.what();
    }
}

void Deliver(Shared& s, uint64_t sequence, PackedBlock& piece) {
    if (!piece.failure.empty()) s.failed = true;
    Slot& slot = s.ring[sequence % s.ring.size()];
    slot.block = std::move(piece);
    slot.ready = true;
    osfs::WakeAll(s.monitor);
}

// Readers claim the pieces in archive order and read them; what needs packing waits in its slot
// and in the packers' queue.
void ReaderBody(void* argument) {
    Shared& s = *static_cast<Shared*>(argument);
    osfs::Enter(s.monitor);
    PackedBlock piece;
    std::string path;
    uint64_t sequence = 0;
    while (Claim(s, &piece, &path, &sequence)) {
        osfs::Leave(s.monitor);
        std::vector<uint8_t> raw;
        bool toPack = ReadPiece(s, path, &piece, &raw);
        osfs::Enter(s.monitor);
        if (toPack) {
            Slot& slot = s.ring[sequence % s.ring.size()];
            slot.block = std::move(piece);
            slot.raw.swap(raw);
            s.toPack.push_back(sequence);
            osfs::WakeAll(s.monitor);
        } else {
            Deliver(s, sequence, piece);
        }
        piece = PackedBlock();
    }
    --s.readersRunning;
    osfs::WakeAll(s.monitor);
    osfs::Leave(s.monitor);
}

// Packers compress what the readers have read, oldest first.
void PackerBody(void* argument) {
    Shared& s = *static_cast<Shared*>(argument);
    Compressor compressor;
    osfs::Enter(s.monitor);
    for (;;) {
        while (!s.stop && s.toPack.empty() && s.readersRunning > 0)
            osfs::Wait(s.monitor);
        if (s.stop || s.toPack.empty()) break;
        uint64_t sequence = s.toPack.front();
        s.toPack.pop_front();
        Slot& slot = s.ring[sequence % s.ring.size()];
        PackedBlock piece = std::move(slot.block);
        std::vector<uint8_t> raw;
        raw.swap(slot.raw);
        osfs::Leave(s.monitor);
        PackPiece(compressor, &raw, &piece);
        osfs::Enter(s.monitor);
        Deliver(s, sequence, piece);
    }
    osfs::Leave(s.monitor);
}

// Without threads: the writer claims, reads and packs each piece itself, right when it needs it.
PackedBlock TakeInline(Shared& s) {
    PackedBlock piece;
    std::string path;
    uint64_t sequence = 0;
    // Nothing else adds items or frees room meanwhile: a piece that is not there never comes.
    if (!PeekPiece(s, &piece) || !Claim(s, &piece, &path, &sequence))
        throw BuildError(MsgInternalError);
    std::vector<uint8_t> raw;
    if (ReadPiece(s, path, &piece, &raw)) PackPiece(s.inlineCompressor, &raw, &piece);
    ++s.taken;
    s.inFlight -= piece.rawLength;
    return piece;
}
} // namespace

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

uint32_t DefaultPackingWorkers() {
    uint32_t n = osfs::ProcessorCount();
    return n < MaxPackingWorkers ? n : MaxPackingWorkers;
}

uint32_t ReadersFor(uint32_t workers) {
    return workers < MaxReaders ? workers : MaxReaders;
}

uint64_t BytesInFlightLimit(uint32_t workers) {
    // A block for every worker and two more, so that reading ahead goes on while the writer
    // waits for a slow block.
    return (static_cast<uint64_t>(workers) + 2) * sfx::SourceBlockSize;
}

PackingPipeline::PackingPipeline(const BuildRequest& request, uint32_t workers)
    : shared_(new Shared) {
    shared_->request = &request;
    StartThreads(workers);
}

PackingPipeline::PackingPipeline(const BuildRequest& request, const std::vector<tfile>& items,
                                 uint32_t workers)
    : PackingPipeline(request, workers) {
    for (const tfile& item : items)
        Add(item);
    EndItems();
}

void PackingPipeline::Add(const tfile& item) {
    Shared& s = *shared_;
    osfs::Enter(s.monitor);
    size_t index = s.added++;
    if (!(static_cast<uint32_t>(item.Attributes) & sfx::AttrFolder)) {
        // Readers wait for a file only when none is pending.
        if (s.pending.empty()) osfs::WakeAll(s.monitor);
        s.pending.push_back(Pending{index, item.Name, item.FileSize});
    }
    osfs::Leave(s.monitor);
}

void PackingPipeline::EndItems() {
    Shared& s = *shared_;
    osfs::Enter(s.monitor);
    s.allAdded = true;
    osfs::WakeAll(s.monitor);
    osfs::Leave(s.monitor);
}

void PackingPipeline::StartThreads(uint32_t workers) {
    Shared& s = *shared_;
    s.limit = BytesInFlightLimit(workers);
    s.monitor = osfs::NewMonitor();
    if (!s.monitor) throw BuildError(SystemErrorText(osfs::ErrorNotEnoughMemory));
    s.ring.resize(RingSize);
    if (workers == 0) return;
    uint32_t readers = ReadersFor(workers);
    osfs::Enter(s.monitor);
    for (uint32_t i = 0; i < readers; ++i) {
        osfs::Thread t = osfs::StartThread(ReaderBody, &s);
        if (!t) break;
        threads_.push_back(t);
        ++s.readersRunning;
    }
    osfs::Leave(s.monitor);
    readers_ = static_cast<uint32_t>(threads_.size());
    for (uint32_t i = 0; readers_ > 0 && i < workers; ++i) {
        osfs::Thread t = osfs::StartThread(PackerBody, &s);
        if (!t) break;
        threads_.push_back(t);
    }
    // No reader, or no packer: stop what runs and let Take do the work by itself.
    if (readers_ == 0 || threads_.size() == readers_) StopThreads();
}

void PackingPipeline::StopThreads() {
    Shared& s = *shared_;
    osfs::Enter(s.monitor);
    s.stop = true;
    osfs::WakeAll(s.monitor);
    osfs::Leave(s.monitor);
    for (osfs::Thread t : threads_)
        osfs::JoinThread(t);
    threads_.clear();
    readers_ = 0;
}

PackingPipeline::~PackingPipeline() {
    StopThreads();
    osfs::FreeMonitor(shared_->monitor);
}

PackedBlock PackingPipeline::Take() {
    Shared& s = *shared_;
    if (threads_.empty()) return TakeInline(s);
    osfs::Enter(s.monitor);
    Slot& slot = s.ring[s.taken % s.ring.size()];
    while (!slot.ready) {
        PackedBlock next;
        if (s.claimed == s.taken && !PeekPiece(s, &next)) {
            // Asked for more pieces than the files have: a fault of the caller.
            osfs::Leave(s.monitor);
            throw BuildError(MsgInternalError);
        }
        osfs::Wait(s.monitor);
    }
    PackedBlock piece = std::move(slot.block);
    slot.block = PackedBlock();
    slot.ready = false;
    ++s.taken;
    s.inFlight -= piece.rawLength;
    osfs::WakeAll(s.monitor);
    osfs::Leave(s.monitor);
    return piece;
}

} // namespace tv
