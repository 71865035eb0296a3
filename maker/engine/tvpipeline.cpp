// The packing pipeline. Every piece has a sequence number, its place in the archive, fixed when
// the pipeline starts. Readers claim pieces in that order from one cursor over the files; one
// reader (the first) also claims the large pieces of files further on, so that their packing goes
// on while the others still open small files one after another (under Wine each open waits on the
// server, and a long stretch of small files would leave the packers idle). Each piece lands in a
// ring of slots at the place of its sequence number, goes through a packer when it needs packing,
// and the writer empties the ring in that order.
//
// All the pieces of a file are read from one open file, whichever reader reads them: the first
// piece opens it (a reader that claims a later piece meanwhile waits for that open), and the
// reader whose read of the file ends last checks it against what the open found and closes it.
// A file replaced meanwhile is so read whole in the version first opened, and one written to
// meanwhile fails at its last piece, in archive order like any failure of a read. Pieces of a file
// are claimed in order and only two files at a time are partly claimed (the one under the cursor
// and the one read ahead), so at most that many files and one for each reader are open at once.
//
// Nothing deadlocks and the memory stays bounded however the items are sized: pieces claimed in
// order have their own limit (content bytes claimed and not yet taken; one piece is always
// allowed), pieces read ahead have theirs (bytes held: the content, then the packed form), a
// piece is claimed only while its slot is free, and the piece the writer waits for is always
// claimed or next under the cursor, whatever the pieces read ahead hold.
//
// The files reach the pipeline while the scan still lists the tree: the writer's thread gives the
// items one by one and hands them to the readers a batch at a time (BatchPieces files or
// BatchBytes of content), and a reader with nothing left to claim waits for the next batch until
// the list is complete. The files keep their place in the list, so the sequence numbers, and with
// them the archive and the order of failures, are those of a list given whole.
//
// Small pieces travel in batches, so that the threads wake once a batch rather than once a file:
// a reader claims the pieces after its first one under the cursor up to BatchPieces and
// BatchBytes (without waiting for room), reads them one after another and hands them on together;
// a packer takes a reader's batch at once and delivers it at once; and the writer tells the
// readers waiting for room about small pieces taken only a batch's worth at a time, or when it
// is about to wait itself. A piece read ahead travels alone. The pieces of a batch keep their
// sequence numbers, so the archive and the order of failures are those of one piece at a time.
#include "tvpipeline.h"

#include <deque>
#include <exception>

#include "sfxformat.h"
#include "tverrors.h"
#include "u_messages.h"
#include "u_shared.h"

namespace tv {

namespace {
// Pieces waiting for the writer at most; many small files need many (reading ahead must reach
// past a stretch of small files to the large ones behind it), and an empty slot costs little.
const size_t RingSize = 16384;
// Pieces of at least this much content are read ahead of the cursor.
const uint32_t AheadPieceMin = 1u << 20;
// The bounds of a batch: pieces, and content bytes (a piece as large or larger goes alone).
const size_t BatchPieces = 64;
const uint32_t BatchBytes = 256u << 10;
// The monitor's conditions, one for each kind of thread that waits, so that a wake reaches only
// those it concerns: readers wait for room or for another reader's open of a file, packers for
// content to pack, the writer for the piece it takes next (and, at the end, for the readers).
const uint32_t ReadersWait = 0, PackersWait = 1, WriterWait = 2;

struct Slot {
    bool ready = false; // the block is complete and waits for the writer
    bool ahead = false; // claimed ahead of the cursor, counted in aheadHeld
    size_t file = 0;    // index into Shared::files
    PackedBlock block;
    std::vector<uint8_t> raw; // content read and waiting for a packer
};

enum FileState { Unopened, Opening, Opened, Unopenable };

// A file of the item list, as far as its pieces are claimed and read.
struct Pending {
    Pending(size_t i, uint64_t first, uint32_t count) : item(i), firstPiece(first), pieces(count) {}
    size_t item;      // index into the item list
    size_t index = 0; // its own place in Shared::files
    std::string path; // as the reader opens it
    int32_t size = 0; // as listed: the size its entry holds
    uint64_t listedSize = 0;
    uint64_t firstPiece;    // sequence number of its first piece
    uint32_t pieces;        // an empty file has one
    int32_t nextOffset = 0; // where its first unclaimed piece starts
    bool done = false;      // every piece claimed
    // The open file every piece is read from, from the first piece's read to the last one's.
    FileState state = Unopened;
    osfs::FileOwner file;
    osfs::FileStamp opened = {}; // what the open found
    uint32_t readsLeft = pieces; // pieces whose read has not ended
    bool changed = false;        // the file was written to while it was read
    std::string failure; // why it could not be opened, or (changed) why its last piece fails
    uint64_t LastPiece() const { return firstPiece + pieces - 1; }
};

// A piece claimed by a reader, on its way to its slot.
struct Claimed {
    PackedBlock piece;
    std::string path;
    uint64_t sequence = 0;
    std::vector<uint8_t> raw; // the content, while it waits for packing
    bool toPack = false;      // read, and the content waits in raw
    bool read = false;        // ReadPiece has run on it
};
typedef std::vector<Claimed> Batch;

// The files the writer's thread has given and not yet handed to the readers; that thread's own,
// touched outside the monitor.
struct Incoming {
    std::vector<Pending> files;
    size_t items = 0;    // items given, folders included
    uint64_t pieces = 0; // of every file given
    uint32_t bytes = 0;  // content of the files waiting here
};
} // namespace

struct PackingPipeline::Shared {
    ~Shared() { osfs::FreeMonitor(monitor); }
    std::string source;     // the request's source folder, with its "\"
    bool compressed = true; // of the request, which a reader left running may outlive
    osfs::Monitor* monitor = nullptr;
    // The files in archive order, as far as they are handed over (a reader inside a read, the
    // monitor released, holds on to its file: a deque keeps every file in its place as the list
    // grows); the cursor is in files[cursor], every file before it is done.
    std::deque<Pending> files;
    bool complete = false; // every file is in files
    Incoming incoming;
    size_t cursor = 0;
    // The files whose pieces are read ahead, in order; every one before large[nextLarge] is done.
    std::vector<size_t> large;
    size_t nextLarge = 0;
    uint64_t pieces = 0;                    // of all the files
    uint64_t taken = 0;                     // pieces handed to the writer
    uint64_t inFlight = 0, limit = 0;       // content bytes claimed in order and not yet taken
    uint64_t aheadHeld = 0, aheadLimit = 0; // bytes held by the pieces read ahead
    bool stop = false;                      // the writer is done: claim nothing more
    // The first piece that failed: the writer stops there, nothing behind it is needed.
    uint64_t failedAt = UINT64_MAX;
    std::vector<Slot> ring;
    // Pieces read and waiting for a packer, oldest first, a reader's batch to an entry.
    std::deque<std::vector<uint64_t>> toPack;
    uint32_t readersRunning = 0;
    uint32_t roomWaiters = 0;      // readers waiting in Claim for room or for more files
    size_t untold = 0;             // small pieces taken since the waiting readers were last woken
    bool reading[MaxReaders] = {}; // the reader is inside a read of a file, the monitor released
    // Take reads and packs by itself when no thread runs.
    Compressor inlineCompressor;
};

namespace {
typedef PackingPipeline::Shared Shared;

Slot& SlotOf(Shared& s, uint64_t sequence) {
    return s.ring[sequence % s.ring.size()];
}

// The next unclaimed piece of a file.
void PieceOf(const Pending& file, PackedBlock* piece, uint64_t* sequence) {
    int32_t left = file.size - file.nextOffset;
    piece->item = file.item;
    piece->offset = file.nextOffset;
    piece->rawLength = left > static_cast<int32_t>(sfx::SourceBlockSize)
                           ? sfx::SourceBlockSize
                           : static_cast<uint32_t>(left);
    *sequence = file.firstPiece + static_cast<uint32_t>(file.nextOffset) / sfx::SourceBlockSize;
}

// The file under the cursor; null when every file has been claimed.
Pending* CursorFile(Shared& s) {
    while (s.cursor < s.files.size() && s.files[s.cursor].done)
        ++s.cursor;
    return s.cursor < s.files.size() ? &s.files[s.cursor] : nullptr;
}

// The first file of large pieces with a piece left; null when there is none.
Pending* AheadFile(Shared& s) {
    while (s.nextLarge < s.large.size() && s.files[s.large[s.nextLarge]].done)
        ++s.nextLarge;
    return s.nextLarge < s.large.size() ? &s.files[s.large[s.nextLarge]] : nullptr;
}

bool SlotFree(const Shared& s, uint64_t sequence) {
    return sequence - s.taken < s.ring.size();
}

bool InOrderRoom(const Shared& s, uint32_t rawLength) {
    return s.inFlight == 0 || s.inFlight + rawLength <= s.limit;
}

bool AheadRoom(const Shared& s, uint32_t rawLength) {
    return s.aheadHeld == 0 || s.aheadHeld + rawLength <= s.aheadLimit;
}

// Takes the piece of `file` that PieceOf gave: counts it and moves the file past it.
void ClaimPiece(Shared& s, Pending& file, const PackedBlock& piece, uint64_t sequence, bool ahead,
                std::string* path) {
    *path = file.path;
    file.nextOffset = piece.offset + static_cast<int32_t>(piece.rawLength);
    file.done = file.nextOffset >= file.size;
    Slot& slot = SlotOf(s, sequence);
    slot.ahead = ahead;
    slot.file = file.index;
    if (ahead)
        s.aheadHeld += piece.rawLength;
    else
        s.inFlight += piece.rawLength;
}

// A large piece ahead of the cursor that may be claimed now; false when there is none.
bool ClaimAhead(Shared& s, PackedBlock* piece, std::string* path, uint64_t* sequence) {
    Pending* file = AheadFile(s);
    if (!file) return false;
    PieceOf(*file, piece, sequence);
    if (*sequence > s.failedAt || !SlotFree(s, *sequence) || !AheadRoom(s, piece->rawLength))
        return false;
    ClaimPiece(s, *file, *piece, *sequence, true, path);
    return true;
}

// The next piece under the cursor when it may be claimed now: behind no failure, its slot free,
// room for it in order and, for a piece joining a batch of `bytes`, within the batch's bounds.
bool ClaimInOrder(Shared& s, Pending& file, uint32_t bytes, Claimed* c) {
    PieceOf(file, &c->piece, &c->sequence);
    if (c->sequence > s.failedAt || !SlotFree(s, c->sequence) ||
        !InOrderRoom(s, c->piece.rawLength))
        return false;
    if (bytes > 0 && bytes + c->piece.rawLength > BatchBytes) return false;
    ClaimPiece(s, file, c->piece, c->sequence, false, &c->path);
    return true;
}

// Claims the pieces under the cursor behind the batch's first one that fit into it now.
void FillBatch(Shared& s, Batch* batch) {
    uint32_t bytes = batch->front().piece.rawLength;
    while (bytes < BatchBytes && batch->size() < BatchPieces) {
        Pending* file = CursorFile(s);
        if (!file) return;
        Claimed next;
        if (!ClaimInOrder(s, *file, bytes, &next)) return;
        bytes += next.piece.rawLength;
        batch->push_back(std::move(next));
    }
}

// Claims the next pieces into an empty batch, waiting for room or for more files; false when there
// is nothing (more) to do. The first reader tries the large pieces ahead first; such a piece goes
// alone. Called and returns with the monitor held.
bool Claim(Shared& s, bool readsAhead, Batch* batch) {
    batch->resize(1);
    Claimed& first = batch->front();
    for (;;) {
        if (s.stop) return false;
        if (readsAhead && ClaimAhead(s, &first.piece, &first.path, &first.sequence)) return true;
        Pending* file = CursorFile(s);
        if (!file && s.complete) return false;
        if (file && ClaimInOrder(s, *file, 0, &first)) {
            FillBatch(s, batch);
            return true;
        }
        if (file && first.sequence > s.failedAt) return false;
        ++s.roomWaiters;
        osfs::Wait(s.monitor, ReadersWait);
        --s.roomWaiters;
    }
}

std::string ChangedText(const std::string& path) {
    return FillMessage(MsgFileChanged, {path});
}

// Opens the file for its first piece and notes what the system records of it; a size other than
// the listed one is a file saved anew since the scan (its entry holds the listed size). The
// failure, if any, in *failure.
void OpenFile(uint64_t listedSize, const std::string& path, osfs::FileOwner* file,
              osfs::FileStamp* stamp, std::string* failure) {
    try {
        *file = osfs::FileOwner(osfs::OpenRead(path.c_str(), stamp));
        if (!*file)
            *failure = LastErrorText(path);
        else if (static_cast<uint64_t>(stamp->size) != listedSize)
            *failure = ChangedText(path);
    } catch (const std::exception& e) {
        *failure = ExceptionText(e);
    }
    if (!failure->empty()) *file = osfs::FileOwner(); // nothing of it is read
}

// Reads the piece's content from the open file. True when the content waits in `raw` for
// packing; false when the piece is complete already: a failure (kept in the piece for the writer,
// which reports it when it reaches this place of the archive) or content stored as it is. The
// only piece of a file is read where the open left it, by a plain read: only one reader reads
// that file, and under Wine a read at a position costs one more request to the server.
bool ReadPiece(const Shared& s, osfs::Handle h, const osfs::FileStamp& opened, bool onlyPiece,
               const std::string& path, PackedBlock* piece, std::vector<uint8_t>* raw) {
    try {
        raw->resize(piece->rawLength);
        if (piece->rawLength != 0 &&
            !(onlyPiece ? osfs::Read(h, raw->data(), piece->rawLength)
                        : osfs::ReadAt(h, piece->offset, raw->data(), piece->rawLength))) {
            // A file cut short meanwhile ends a read early: that it changed says more.
            piece->failure = LastErrorText(path);
            osfs::FileStamp now;
            if (osfs::StampOf(h, &now) && !osfs::SameVersion(now, opened))
                piece->failure = ChangedText(path);
            return false;
        }
        piece->sum = sfx::ByteSum(raw->data(), piece->rawLength);
        if (s.compressed) return true;
        piece->bytes.swap(*raw);
    } catch (const std::exception& e) {
        piece->failure = ExceptionText(e);
    }
    return false;
}

// After the last read of a file: "" when it is as its open found it, else the failure. The file
// is closed on the way out.
std::string CheckAndClose(osfs::FileOwner file, const osfs::FileStamp& opened,
                          const std::string& path) {
    try {
        osfs::FileStamp now;
        if (!osfs::StampOf(file.get(), &now)) return LastErrorText(path);
        return osfs::SameVersion(now, opened) ? std::string() : ChangedText(path);
    } catch (const std::exception& e) {
        return ExceptionText(e);
    }
}

// Where a piece is read: with the monitor and the reader's flag, or (monitor null) by Take itself
// without threads. The file-system calls wait with the monitor released and the flag set.
struct Seat {
    osfs::Monitor* monitor;
    bool* reading;
};
void Release(const Seat& seat) {
    if (!seat.monitor) return;
    *seat.reading = true;
    osfs::Leave(seat.monitor);
}
void Hold(const Seat& seat) {
    if (!seat.monitor) return;
    osfs::Enter(seat.monitor);
    *seat.reading = false;
}

// A file's open failed: so does each of its pieces.
void FailUnopened(const Pending& file, PackedBlock* piece) {
    piece->failure = file.failure;
    piece->openFailed = true;
}

// The check after a file's last read: a change fails its last piece (see MarkChanged).
void NoteVerdict(Shared& s, Pending& file, std::string verdict) {
    if (verdict.empty()) return;
    file.changed = true;
    file.failure.swap(verdict);
    if (file.LastPiece() < s.failedAt) s.failedAt = file.LastPiece();
}

// A file of one piece, which no other reader touches: opened, read, checked and closed in one
// stretch with the monitor released (one release instead of three, for most files of a tree).
bool ReadOnlyPiece(Shared& s, const Seat& seat, Pending& file, const std::string& path,
                   PackedBlock* piece, std::vector<uint8_t>* raw) {
    file.state = Opening;
    osfs::FileOwner opened;
    osfs::FileStamp stamp = {};
    std::string failure, verdict;
    bool toPack = false;
    Release(seat);
    OpenFile(file.listedSize, path, &opened, &stamp, &failure);
    if (failure.empty()) {
        toPack = ReadPiece(s, opened.get(), stamp, true, path, piece, raw);
        verdict = CheckAndClose(std::move(opened), stamp, path);
    }
    Hold(seat);
    file.readsLeft = 0;
    file.failure.swap(failure);
    file.state = file.failure.empty() ? Opened : Unopenable;
    if (file.state == Unopenable) {
        FailUnopened(file, piece);
        return false;
    }
    NoteVerdict(s, file, std::move(verdict));
    return toPack;
}

// Reads a claimed piece from its file's one open file (a file of one piece: ReadOnlyPiece): the
// first piece opens it, the read that ends last checks and closes it (a change then fails the
// file's last piece, see MarkChanged). True when content waits in `raw` for packing. Called and
// returns with the monitor held.
bool ReadClaimed(Shared& s, const Seat& seat, Pending& file, const std::string& path,
                 PackedBlock* piece, std::vector<uint8_t>* raw) {
    if (file.pieces == 1 && file.state == Unopened)
        return ReadOnlyPiece(s, seat, file, path, piece, raw);
    if (file.state == Unopened) {
        file.state = Opening;
        osfs::FileOwner opened;
        osfs::FileStamp stamp = {};
        std::string failure;
        Release(seat);
        OpenFile(file.listedSize, path, &opened, &stamp, &failure);
        Hold(seat);
        file.file = std::move(opened);
        file.opened = stamp;
        file.failure.swap(failure);
        file.state = file.failure.empty() ? Opened : Unopenable;
        // Readers of its other pieces may wait.
        if (seat.monitor) osfs::WakeAll(seat.monitor, ReadersWait);
    }
    while (file.state == Opening && !s.stop)
        osfs::Wait(seat.monitor, ReadersWait); // only a reader can meet another one's open
    if (file.state == Opening) {               // the writer is done and takes nothing more
        piece->failure = MsgInternalError;
        return false;
    }
    bool toPack = false;
    if (file.state == Unopenable) {
        FailUnopened(file, piece);
    } else {
        osfs::Handle h = file.file.get();
        Release(seat);
        toPack = ReadPiece(s, h, file.opened, false, path, piece, raw);
        Hold(seat);
    }
    if (--file.readsLeft == 0 && file.file) {
        osfs::FileOwner last = std::move(file.file);
        Release(seat);
        std::string verdict = CheckAndClose(std::move(last), file.opened, path);
        Hold(seat);
        NoteVerdict(s, file, std::move(verdict));
    }
    return toPack;
}

// A file found changed after its last read fails at its last piece, which the writer can only
// take once every read of the file has ended and the verdict is in.
void MarkChanged(const Shared& s, size_t file, uint64_t sequence, PackedBlock* piece) {
    const Pending& f = s.files[file];
    if (f.changed && sequence == f.LastPiece() && piece->failure.empty())
        piece->failure = f.failure;
}

// Packs the content and releases it before the packed bytes are cut to their size, so that a
// packer never holds more than the content and zlib's bound at once.
void PackPiece(Compressor& compressor, std::vector<uint8_t>* raw, PackedBlock* piece) {
    try {
        compressor.Pack(raw->data(), piece->rawLength, &piece->bytes);
        std::vector<uint8_t>().swap(*raw);
        piece->bytes.shrink_to_fit();
    } catch (const std::exception& e) {
        piece->failure = ExceptionText(e);
    }
}

// A piece complete for the writer; the caller wakes the others (TellDelivered). A piece read
// ahead holds its packed form from here on instead of its content. True when the readers are to
// hear of it: the budget of the pieces read ahead changed, or a failure ends what they claim.
bool Deliver(Shared& s, uint64_t sequence, PackedBlock& piece) {
    bool failed = !piece.failure.empty();
    if (failed && sequence < s.failedAt) s.failedAt = sequence;
    Slot& slot = SlotOf(s, sequence);
    if (slot.ahead) s.aheadHeld = s.aheadHeld - piece.rawLength + piece.bytes.size();
    slot.block = std::move(piece);
    slot.ready = true;
    return failed || slot.ahead;
}

// After pieces were delivered: the writer hears of it when the piece it takes next is among them
// (or the pipeline stops: its end waits for the readers), the readers waiting for room when
// Deliver said so.
void TellDelivered(Shared& s, bool readers) {
    if (s.stop || SlotOf(s, s.taken).ready) osfs::WakeAll(s.monitor, WriterWait);
    if (readers && s.roomWaiters > 0) osfs::WakeAll(s.monitor, ReadersWait);
}

// Reads the batch's pieces in order, each from its file's one open file (the monitor released
// around every file-system call). Once the pipeline stops, a reader reads nothing more (one left
// inside a read calls the file system no more when it returns). Called with the monitor held.
void ReadBatch(Shared& s, const Seat& seat, Batch* batch) {
    for (Claimed& c : *batch) {
        if (&c != &batch->front() && s.stop) return;
        Pending& file = s.files[SlotOf(s, c.sequence).file];
        c.toPack = ReadClaimed(s, seat, file, c.path, &c.piece, &c.raw);
        c.read = true;
    }
}

// The batch read: what needs packing waits in its slots as one entry of the packers' queue, the
// rest is complete. Called with the monitor held.
void HandOn(Shared& s, Batch* batch) {
    std::vector<uint64_t> toPack;
    bool readers = false;
    for (Claimed& c : *batch) {
        if (!c.read) break; // the pipeline stopped: nobody waits for these
        if (!c.toPack) {
            readers = Deliver(s, c.sequence, c.piece) || readers;
            continue;
        }
        Slot& slot = SlotOf(s, c.sequence);
        slot.block = std::move(c.piece);
        slot.raw.swap(c.raw);
        toPack.push_back(c.sequence);
    }
    // One packer takes the entry; any packer waiting would do.
    if (!toPack.empty()) {
        s.toPack.push_back(std::move(toPack));
        osfs::WakeOne(s.monitor, PackersWait);
    }
    batch->clear();
    TellDelivered(s, readers);
}

// Wakes every thread that waits, whatever for: the end of the readers or of the pipeline.
// Called with the monitor held.
void WakeEveryone(Shared& s) {
    for (uint32_t c = 0; c < osfs::MonitorConditions; ++c)
        osfs::WakeAll(s.monitor, c);
}

// What a thread is started with: its share of the state, and which reader it is.
struct WorkerStart {
    std::shared_ptr<Shared> shared;
    uint32_t reader;
};

// Readers claim the pieces and read them; what needs packing waits in its slot and in the
// packers' queue. The first reader reads ahead.
void ReaderBody(void* argument) {
    std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(argument));
    Shared& s = *start->shared;
    const uint32_t reader = start->reader;
    osfs::Enter(s.monitor);
    Batch batch;
    const Seat seat = {s.monitor, &s.reading[reader]};
    while (Claim(s, reader == 0, &batch)) {
        ReadBatch(s, seat, &batch);
        HandOn(s, &batch);
    }
    --s.readersRunning;
    // The packers end with the last reader; the writer's end waits for the readers.
    WakeEveryone(s);
    osfs::Leave(s.monitor);
}

// Packers compress what the readers have read, oldest first, a reader's batch at a time.
void PackerBody(void* argument) {
    std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(argument));
    Shared& s = *start->shared;
    Compressor compressor;
    Batch batch;
    osfs::Enter(s.monitor);
    for (;;) {
        while (!s.stop && s.toPack.empty() && s.readersRunning > 0)
            osfs::Wait(s.monitor, PackersWait);
        if (s.stop || s.toPack.empty()) break;
        std::vector<uint64_t> sequences = std::move(s.toPack.front());
        s.toPack.pop_front();
        batch.resize(sequences.size());
        for (size_t i = 0; i < sequences.size(); ++i) {
            Slot& slot = SlotOf(s, sequences[i]);
            batch[i].piece = std::move(slot.block);
            batch[i].raw.swap(slot.raw);
        }
        osfs::Leave(s.monitor);
        for (Claimed& c : batch)
            PackPiece(compressor, &c.raw, &c.piece);
        osfs::Enter(s.monitor);
        bool readers = false;
        for (size_t i = 0; i < sequences.size(); ++i)
            readers = Deliver(s, sequences[i], batch[i].piece) || readers;
        batch.clear();
        TellDelivered(s, readers);
    }
    osfs::Leave(s.monitor);
}

// The writer has taken a piece: readers waiting for room hear of it at once for a large piece,
// of small ones a batch's worth at a time (or when the writer is about to wait, TellRoomNow).
void TellRoom(Shared& s, uint32_t rawLength) {
    if (s.roomWaiters == 0) {
        s.untold = 0;
        return;
    }
    if (rawLength < BatchBytes && ++s.untold < BatchPieces) return;
    s.untold = 0;
    osfs::WakeAll(s.monitor, ReadersWait);
}

void TellRoomNow(Shared& s) {
    if (s.untold == 0) return;
    s.untold = 0;
    if (s.roomWaiters > 0) osfs::WakeAll(s.monitor, ReadersWait);
}

// Without threads: the writer claims, reads and packs each piece itself, right when it needs it.
PackedBlock TakeInline(Shared& s) {
    PackedBlock piece;
    std::string path;
    uint64_t sequence = 0;
    // No thread claims pieces: the one under the cursor is the next one.
    Pending* file = s.complete ? CursorFile(s) : nullptr;
    if (!file) throw BuildError(MsgInternalError);
    PieceOf(*file, &piece, &sequence);
    ClaimPiece(s, *file, piece, sequence, false, &path);
    std::vector<uint8_t> raw;
    const Seat alone = {nullptr, nullptr};
    if (ReadClaimed(s, alone, *file, path, &piece, &raw))
        PackPiece(s.inlineCompressor, &raw, &piece);
    MarkChanged(s, SlotOf(s, sequence).file, sequence, &piece);
    ++s.taken;
    s.inFlight -= piece.rawLength;
    return piece;
}

// Hands the files given so far to the readers, and wakes those waiting for more.
void Publish(Shared& s) {
    Incoming& in = s.incoming;
    if (s.monitor) osfs::Enter(s.monitor);
    try {
        for (Pending& file : in.files) {
            if (static_cast<uint32_t>(file.size) >= AheadPieceMin) s.large.push_back(file.index);
            s.files.push_back(std::move(file));
            s.pieces += s.files.back().pieces;
        }
    } catch (...) {
        if (s.monitor) osfs::Leave(s.monitor);
        throw;
    }
    if (s.monitor && s.roomWaiters > 0) osfs::WakeAll(s.monitor, ReadersWait);
    if (s.monitor) osfs::Leave(s.monitor);
    in.files.clear();
    in.bytes = 0;
}

bool AnyReading(const Shared& s) {
    for (bool r : s.reading)
        if (r) return true;
    return false;
}
} // namespace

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

uint64_t BytesReadAheadLimit(uint32_t workers) {
    return static_cast<uint64_t>(workers) * AheadBytesPerWorker;
}

PackingPipeline::PackingPipeline(const BuildRequest& request, uint32_t workers)
    : shared_(new Shared) {
    Shared& s = *shared_;
    s.source = request.Source;
    s.compressed = request.Compressed;
    StartThreads(workers);
}

PackingPipeline::PackingPipeline(const BuildRequest& request, const std::vector<tfile>& items,
                                 uint32_t workers)
    : PackingPipeline(request, workers) {
    for (const tfile& item : items)
        Add(item);
    EndOfItems();
}

void PackingPipeline::Add(const tfile& item) {
    Shared& s = *shared_;
    Incoming& in = s.incoming;
    size_t index = in.items++;
    if (static_cast<uint32_t>(item.Attributes) & sfx::AttrFolder) return;
    uint32_t size = static_cast<uint32_t>(item.FileSize);
    // An empty file is a piece too.
    uint32_t pieces = size == 0 ? 1 : (size - 1) / sfx::SourceBlockSize + 1;
    in.files.emplace_back(index, in.pieces, pieces);
    Pending& file = in.files.back();
    file.index = s.files.size() + in.files.size() - 1;
    file.path = s.source + item.Name;
    file.size = item.FileSize;
    file.listedSize = item.ListedSize;
    in.pieces += pieces;
    in.bytes += size < BatchBytes ? size : BatchBytes;
    if (in.files.size() >= BatchPieces || in.bytes >= BatchBytes) Publish(s);
}

void PackingPipeline::EndOfItems() {
    Shared& s = *shared_;
    Publish(s);
    if (s.monitor) osfs::Enter(s.monitor);
    s.complete = true;
    if (s.monitor) {
        osfs::WakeAll(s.monitor, ReadersWait); // those waiting for more files end
        osfs::Leave(s.monitor);
    }
}

void PackingPipeline::StartThreads(uint32_t workers) {
    Shared& s = *shared_;
    s.limit = BytesInFlightLimit(workers);
    s.aheadLimit = BytesReadAheadLimit(workers);
    s.ring.resize(RingSize);
    if (workers == 0) return;
    // Without a monitor no thread can start; Take does the work by itself.
    s.monitor = osfs::NewMonitor();
    if (!s.monitor) return;
    // Every thread starts while the monitor is held, so that no reader claims a piece before the
    // packers are known to run: when no reader or no packer could be started, the threads that
    // did stop without having claimed anything, and Take starts at the first piece.
    osfs::Enter(s.monitor);
    for (uint32_t i = 0; i < ReadersFor(workers); ++i) {
        osfs::Thread t = StartWorker(ReaderBody, i);
        if (!t) break;
        threads_.push_back(t);
        ++s.readersRunning;
    }
    readers_ = static_cast<uint32_t>(threads_.size());
    uint32_t packers = 0;
    for (; readers_ > 0 && packers < workers; ++packers) {
        osfs::Thread t = StartWorker(PackerBody, MaxReaders);
        if (!t) break;
        threads_.push_back(t);
    }
    if (packers == 0) s.stop = true;
    osfs::Leave(s.monitor);
    if (packers == 0) StopThreads();
}

osfs::Thread PackingPipeline::StartWorker(osfs::ThreadBody body, uint32_t reader) {
    WorkerStart* start = new WorkerStart{shared_, reader};
    osfs::Thread t = osfs::StartThread(body, start);
    if (!t) delete start;
    return t;
}

void PackingPipeline::StopThreads() {
    Shared& s = *shared_;
    if (threads_.empty()) return;
    osfs::Enter(s.monitor);
    s.stop = true;
    WakeEveryone(s);
    // A reader inside a read comes out of it at once, unless the file system stopped answering.
    for (uint32_t waited = 0; AnyReading(s) && waited < ReaderGraceMilliseconds;
         waited += WaitTurnMilliseconds)
        osfs::WaitFor(s.monitor, WaitTurnMilliseconds, WriterWait);
    bool leave[MaxReaders] = {};
    for (uint32_t i = 0; i < readers_; ++i)
        leave[i] = s.reading[i];
    osfs::Leave(s.monitor);
    // Every other thread sees the stop before its next read.
    for (size_t i = 0; i < threads_.size(); ++i) {
        if (i < readers_ && leave[i])
            osfs::DetachThread(threads_[i]);
        else
            osfs::JoinThread(threads_[i]);
    }
    threads_.clear();
    readers_ = 0;
}

PackingPipeline::~PackingPipeline() {
    StopThreads();
}

PackedBlock PackingPipeline::Take() {
    PackedBlock piece;
    Take(&piece, nullptr, nullptr);
    return piece;
}

bool PackingPipeline::Take(PackedBlock* taken, WaitTurn turn, void* context) {
    Shared& s = *shared_;
    if (threads_.empty()) return *taken = TakeInline(s), true;
    osfs::Enter(s.monitor);
    if (!s.complete || s.taken >= s.pieces) {
        // Asked before the list is complete, or for more pieces than the files have: a fault of
        // the caller.
        osfs::Leave(s.monitor);
        throw BuildError(MsgInternalError);
    }
    Slot& slot = SlotOf(s, s.taken);
    while (!slot.ready) {
        TellRoomNow(s);
        if (!turn) {
            osfs::Wait(s.monitor, WriterWait);
            continue;
        }
        // Woken (spuriously, or for the piece): wait on. The turn comes when a wait runs out.
        if (osfs::WaitFor(s.monitor, WaitTurnMilliseconds, WriterWait) || slot.ready) continue;
        // The turn runs on this thread's own business (the host's cancel): not under the lock.
        osfs::Leave(s.monitor);
        bool goOn = turn(context);
        osfs::Enter(s.monitor);
        if (!goOn) {
            osfs::Leave(s.monitor);
            return false;
        }
    }
    PackedBlock piece = std::move(slot.block);
    slot.block = PackedBlock();
    slot.ready = false;
    MarkChanged(s, slot.file, s.taken, &piece);
    ++s.taken;
    if (slot.ahead)
        s.aheadHeld -= piece.bytes.size();
    else
        s.inFlight -= piece.rawLength;
    TellRoom(s, slot.ahead ? BatchBytes : piece.rawLength);
    osfs::Leave(s.monitor);
    *taken = std::move(piece);
    return true;
}

} // namespace tv
