// The packing pipeline: reader threads read the content of the scanned items ahead in archive
// order, packer threads compress it block by block, and the entry writer takes the blocks
// strictly in archive order on its own thread. Readers are apart from packers because opening
// and reading a file waits (under Wine on its server, one request after another), and a packer
// that waits for a file packs nothing meanwhile. For the same reason one reader takes the large
// files out of turn: their packing fills the time that a stretch of small files spends opening.
// Every block is packed by itself (see Compressor), so the archive does not depend on how many
// workers there are or which of them packed what.
#ifndef TVPIPELINE_H
#define TVPIPELINE_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "osfs.h"
#include "tvcompress.h"
#include "tvrequest.h"
#include "tvscan.h"

namespace tv {

// One block as the writer receives it. Every file has at least one piece, so that a file without
// content is still opened and its failure to open reported at its place.
struct PackedBlock {
    size_t item = 0;            // index into the item list
    int32_t offset = 0;         // where the block starts in the file
    uint32_t rawLength = 0;     // content bytes of the block (0 for an empty file)
    uint32_t sum = 0;           // ByteSum of the content bytes
    std::vector<uint8_t> bytes; // one zlib stream, or the content itself when not compressing
    std::string failure;        // when not empty: the text of the error the writer throws here
    bool openFailed = false;    // the failure is the file's: it could not be opened
};

// Workers (packers) a build uses when its options leave the number open: one per logical
// processor, at most MaxPackingWorkers.
uint32_t DefaultPackingWorkers();
const uint32_t MaxPackingWorkers = 16;
// Readers beside the workers: as many as workers, at most MaxReaders.
const uint32_t MaxReaders = 3;
uint32_t ReadersFor(uint32_t workers);
// Content bytes of the blocks taken but not yet handed to the writer, beyond which no worker
// starts a new block (one block is always allowed): with the read buffer of each worker, this
// bounds the memory in flight (see the README).
uint64_t BytesInFlightLimit(uint32_t workers);
// Bytes held by the large pieces read ahead of the archive order (their content, then their
// packed form), beyond which no further one is read ahead (one is always allowed).
const uint32_t AheadBytesPerWorker = 10u << 20;
uint64_t BytesReadAheadLimit(uint32_t workers);

// Asked while Take waits for a piece, whenever WaitTurnMilliseconds pass without a wake: false
// gives up the wait.
typedef bool (*WaitTurn)(void* context);
const uint32_t WaitTurnMilliseconds = 50;
// How long the pipeline's end waits for a reader still inside a read of a file before it leaves
// that reader to end by itself (a file system that no longer answers must not hold the build).
const uint32_t ReaderGraceMilliseconds = 2000;

class PackingPipeline {
  public:
    // Starts ReadersFor(workers) readers and `workers` packers over an item list that the caller
    // then gives item by item (Add) and closes (EndOfItems); the readers start on the files given
    // while the caller lists the rest. With no threads (none asked, or their monitor, no reader or
    // no packer could be started) Take reads and packs each block itself; the archive is the same.
    PackingPipeline(const BuildRequest& request, uint32_t workers);
    // The same over the complete list `items`.
    PackingPipeline(const BuildRequest& request, const std::vector<tfile>& items, uint32_t workers);
    // The next item of the list, in archive order (a folder too: it has no pieces, but its place
    // counts, as PackedBlock::item tells). The item's size must be one the archive can hold.
    // Throws std::bad_alloc.
    void Add(const tfile& item);
    // Every item is given: Take may begin. Throws std::bad_alloc.
    void EndOfItems();
    // Stops the workers (each finishes the block it is packing) and waits for them; a reader
    // still inside a read after ReaderGraceMilliseconds is left running, on its own share of the
    // pipeline's state, and ends when the read returns.
    ~PackingPipeline();
    PackingPipeline(const PackingPipeline&) = delete;
    PackingPipeline& operator=(const PackingPipeline&) = delete;

    // The next piece in archive order, waiting until it is packed; once the list is complete.
    PackedBlock Take();
    // The same, asking `turn` all along the wait; false when the turn gave the wait up (the piece
    // stays where it is).
    bool Take(PackedBlock* piece, WaitTurn turn, void* context);
    uint32_t Workers() const { return static_cast<uint32_t>(threads_.size()) - readers_; }
    uint32_t Readers() const { return readers_; }

    struct Shared; // the state the workers and the writer share, behind the monitor

  private:
    void StartThreads(uint32_t workers);
    // A thread on its own share of the state; reader MaxReaders for a packer.
    osfs::Thread StartWorker(osfs::ThreadBody body, uint32_t reader);
    void StopThreads();

    std::shared_ptr<Shared> shared_;    // each thread holds a share too
    std::vector<osfs::Thread> threads_; // the readers, then the packers
    uint32_t readers_ = 0;
};

} // namespace tv

#endif
