// The pool of writer threads (see sfxwriters.h).
#include "sfxwriters.h"

#include <stdlib.h>
#include <string.h>

namespace stub {

FileJob* NewJob(Piece* start, uint32_t index) {
    FileJob* job = static_cast<FileJob*>(malloc(sizeof(FileJob)));
    if (!job) return 0;
    memset(job, 0, sizeof *job);
    job->index = index;
    job->start = start;
    job->bytes = sizeof(FileJob) + sizeof(Piece) + start->length;
    return job;
}

void AddData(FileJob* job, Piece* data) {
    AppendLinked(job->data, job->lastData, data);
    ++job->pieces;
    job->bytes += sizeof(Piece) + data->length;
}

uint8_t LaneOf(uint64_t folderKey) {
    folderKey ^= folderKey >> 29;
    folderKey *= 0xBF58476D1CE4E5B9u;
    folderKey ^= folderKey >> 32;
    return uint8_t(1 + folderKey % FolderLanes);
}

namespace {

// The writers wait on one condition, the extraction's thread on the other: a hand-over wakes one
// writer, never the thread that hands over.
const uint32_t WritersWait = 0, MainWaits = 1;

// A writer takes the first waiting jobs of a lane, up to these bounds (and always one), so that
// the threads wake once a batch rather than once a small file.
const int BatchJobs = 16;
const size_t BatchBytes = 256u << 10;

void FreeData(FileJob* job) {
    while (job->data) {
        Piece* p = job->data;
        job->data = p->next;
        FreePiece(p);
    }
    job->lastData = 0;
}

// With the lock held: whether a writer may take the lane's first waiting job now.
bool Takeable(const WriterPool& pool, int lane) {
    const Lane& l = pool.lanes[lane];
    return l.head && l.head->index < pool.failedAt &&
           (lane == OpenLane || (!l.busy && !l.held));
}

// With the lock held: the lane a writer takes from next, the one whose first takeable job comes
// first in the archive; -1 for none.
int NextLane(const WriterPool& pool) {
    int best = -1;
    for (int lane = 0; lane <= FolderLanes; ++lane)
        if (Takeable(pool, lane) &&
            (best < 0 || pool.lanes[lane].head->index < pool.lanes[best].head->index))
            best = lane;
    return best;
}

bool JobToTake(const WriterPool& pool) {
    return NextLane(pool) >= 0;
}

// With the lock held: wakes one idle writer not woken yet.
void WakeIdle(WriterPool& pool) {
    if (pool.idle <= pool.waking) return;
    ++pool.waking;
    osfs::WakeOne(pool.monitor, WritersWait);
}

void WakeMain(WriterPool& pool) {
    if (pool.mainWaits > 0) osfs::WakeAll(pool.monitor, MainWaits);
}

void Unwait(WriterPool& pool, FileJob* job) {
    pool.queued -= job->bytes;
    if (job->lane == OpenLane)
        --pool.waitingJobs;
    else
        --pool.laneJobs;
}

// Writes one job with the lock released; its data is freed as soon as it is written (a job that
// found a file at its name keeps it for the extraction), the rest of it stays until the
// extraction takes it back. Comes back with the lock held; false when the job's lane is to wait.
bool WriteOne(WriterPool& pool, FileJob* job) {
    Code code = pool.write(job);
    bool found = job->lane != OpenLane && !job->created && code == osfs::ErrorFileExists;
    int64_t bytes = 0;
    for (Piece* p = job->data; p; p = p->next)
        bytes += p->length;
    if (!found) FreeData(job);

    osfs::Enter(pool.monitor);
    job->state = found ? JobFound : JobDone;
    job->code = found ? 0 : code;
    if (found) {
        pool.lanes[job->lane].held = true;
    } else if (code == 0) {
        job->writtenBytes = bytes;
        job->writtenPieces = job->pieces;
    } else {
        pool.failed = true;
        if (job->index < pool.failedAt) pool.failedAt = job->index;
    }
    return !found;
}

// With the lock held: takes the first waiting jobs of the lane up to a batch's bounds, linked
// through laneNext; gives the first and sets *n to how many.
FileJob* TakeBatch(WriterPool& pool, int lane, int* n) {
    Lane& l = pool.lanes[lane];
    FileJob* first = l.head;
    FileJob* last = 0;
    size_t bytes = 0;
    *n = 0;
    for (FileJob* job = l.head; job && *n < BatchJobs && job->index < pool.failedAt;
         job = job->laneNext) {
        if (*n > 0 && bytes + job->bytes > BatchBytes) break;
        bytes += job->bytes;
        job->state = JobBusy;
        Unwait(pool, job);
        last = job;
        ++*n;
    }
    l.head = last->laneNext;
    if (!l.head) l.tail = 0;
    last->laneNext = 0;
    if (lane != OpenLane) l.busy = true;
    return first;
}

// Puts the jobs of a batch from job on, not started, back at the front of their lane.
void PutBack(WriterPool& pool, FileJob* job) {
    if (!job) return;
    Lane& l = pool.lanes[job->lane];
    FileJob* last = job;
    for (FileJob* j = job;; j = j->laneNext) {
        j->state = JobWaiting;
        pool.queued += j->bytes;
        if (j->lane == OpenLane)
            ++pool.waitingJobs;
        else
            ++pool.laneJobs;
        last = j;
        if (!j->laneNext) break;
    }
    last->laneNext = l.head;
    if (!l.head) l.tail = last;
    l.head = job;
}

// Writes the jobs of a batch in order, as one writer would: up to a failure before them in
// archive order (this batch's own, or an earlier one's) or a job that found a file at its name,
// behind which the jobs not started wait again. A failure behind the batch stops nothing in it.
// Called and returns with the lock held.
void WriteBatch(WriterPool& pool, FileJob* job) {
    uint8_t lane = job->lane;
    bool goOn = true;
    while (job && goOn && job->index < pool.failedAt) {
        FileJob* next = job->laneNext; // the batch's own: changed by no one else
        job->laneNext = 0;
        osfs::Leave(pool.monitor);
        goOn = WriteOne(pool, job);
        job = next;
    }
    PutBack(pool, job);
    if (lane != OpenLane) pool.lanes[lane].busy = false;
}

void RunWriter(void* context) {
    WriterPool& pool = *static_cast<WriterPool*>(context);
    osfs::Enter(pool.monitor);
    for (;;) {
        int lane;
        while ((lane = NextLane(pool)) < 0 && !pool.quit) {
            ++pool.idle;
            osfs::Wait(pool.monitor, WritersWait);
            --pool.idle;
            if (pool.waking > 0) --pool.waking;
        }
        if (lane < 0) break;
        int n;
        FileJob* first = TakeBatch(pool, lane, &n);
        ++pool.busy;
        WakeMain(pool); // room in the pool
        WriteBatch(pool, first);
        --pool.busy;
        WakeMain(pool); // perhaps idle now, or the job first in archive order is done
    }
    osfs::Leave(pool.monitor);
}

} // namespace

void FreeJob(FileJob* job) {
    if (!job) return;
    FreeData(job);
    osfs::Close(job->out);
    FreePiece(job->start);
    free(job);
}

bool StartPool(WriterPool& pool, int count, WriteJobFunction write) {
    memset(&pool, 0, sizeof pool);
    pool.failedAt = UINT32_MAX;
    pool.write = write;
    pool.monitor = osfs::NewMonitor();
    if (!pool.monitor) return false;
    if (count > MaxWriters) count = MaxWriters;
    for (int i = 0; i < count; ++i) {
        pool.threads[pool.count] = osfs::StartThread(RunWriter, &pool);
        if (pool.threads[pool.count]) ++pool.count;
    }
    if (pool.count == 0) {
        osfs::FreeMonitor(pool.monitor);
        pool.monitor = 0;
        return false;
    }
    return true;
}

namespace {
bool Full(const WriterPool& pool, const FileJob* job) {
    if (pool.queued == 0) return false;
    if (pool.queued + job->bytes > PoolLimit || pool.jobs >= HeldJobLimit) return true;
    return job->lane == OpenLane ? pool.waitingJobs >= PoolJobLimit
                                 : pool.laneJobs >= LaneJobLimit;
}

// The extraction's thread waits for the writers: idle ones take what waits first (a hand-over
// wakes only one of them, see HandOver). Called and returns with the lock held.
void WaitForWriters(WriterPool& pool, uint32_t waitMs) {
    if (pool.idle > 0 && JobToTake(pool)) osfs::WakeAll(pool.monitor, WritersWait);
    ++pool.mainWaits;
    osfs::WaitFor(pool.monitor, waitMs, MainWaits);
    --pool.mainWaits;
}

// Whether a folder lane with that many jobs and bytes waiting is worth waking a writer for: not
// while its writer is at it (it takes the next batch itself) or while it waits.
bool BatchWaits(const Lane& l, uint32_t jobs, size_t bytes) {
    return !l.busy && !l.held && (jobs >= uint32_t(BatchJobs) || bytes >= BatchBytes);
}

// With the lock held: jobs and bytes waiting in the lane (counted for a folder lane only up to a
// batch's bounds: enough to know whether a batch waits).
void Waiting(const Lane& l, uint32_t* jobs, size_t* bytes) {
    *jobs = 0;
    *bytes = 0;
    for (const FileJob* j = l.head; j && *jobs < uint32_t(BatchJobs) && *bytes < BatchBytes;
         j = j->laneNext) {
        ++*jobs;
        *bytes += j->bytes;
    }
}
} // namespace

bool HandOver(WriterPool& pool, FileJob* job, uint32_t waitMs) {
    osfs::Enter(pool.monitor);
    if (!pool.failed && Full(pool, job)) WaitForWriters(pool, waitMs);
    bool taken = pool.failed || !Full(pool, job);
    if (taken) {
        AppendLinked(pool.head, pool.tail, job);
        Lane& l = pool.lanes[job->lane];
        job->laneNext = 0;
        if (l.tail)
            l.tail->laneNext = job;
        else
            l.head = job;
        l.tail = job;
        ++pool.jobs;
        pool.queued += job->bytes;
        if (job->lane == OpenLane)
            ++pool.waitingJobs;
        else
            ++pool.laneJobs;
        // An idle writer wakes for a whole batch, so that the threads wake once a batch rather
        // than once a small file; fewer jobs wait for the next ones, or for Nudge. A busy writer
        // looks for the next jobs when its batch is written.
        uint32_t jobs = pool.waitingJobs;
        size_t bytes = pool.queued;
        if (job->lane != OpenLane) Waiting(l, &jobs, &bytes);
        if (job->lane == OpenLane ? jobs >= uint32_t(BatchJobs) || bytes >= BatchBytes
                                  : BatchWaits(l, jobs, bytes))
            WakeIdle(pool);
    }
    osfs::Leave(pool.monitor);
    return taken;
}

void ReleaseLane(WriterPool& pool, uint8_t lane) {
    osfs::Enter(pool.monitor);
    pool.lanes[lane].held = false;
    if (Takeable(pool, lane)) WakeIdle(pool);
    osfs::Leave(pool.monitor);
}

void FailAt(WriterPool& pool, uint32_t index) {
    osfs::Enter(pool.monitor);
    pool.failed = true;
    if (index < pool.failedAt) pool.failedAt = index;
    osfs::Leave(pool.monitor);
}

void Nudge(WriterPool& pool) {
    osfs::Enter(pool.monitor);
    if (JobToTake(pool)) WakeIdle(pool);
    osfs::Leave(pool.monitor);
}

bool WaitIdle(WriterPool& pool, uint32_t waitMs) {
    osfs::Enter(pool.monitor);
    if (JobToTake(pool) || pool.busy) WaitForWriters(pool, waitMs);
    bool idle = !JobToTake(pool) && !pool.busy;
    osfs::Leave(pool.monitor);
    return idle;
}

namespace {
bool LaneIdle(const WriterPool& pool, uint8_t lane) {
    const Lane& l = pool.lanes[lane];
    return !l.busy && !l.held && (!l.head || l.head->index >= pool.failedAt);
}
} // namespace

bool WaitLaneIdle(WriterPool& pool, uint8_t lane, uint32_t waitMs) {
    osfs::Enter(pool.monitor);
    if (!LaneIdle(pool, lane)) {
        if (Takeable(pool, lane)) WakeIdle(pool);
        ++pool.mainWaits;
        osfs::WaitFor(pool.monitor, waitMs, MainWaits);
        --pool.mainWaits;
    }
    bool idle = LaneIdle(pool, lane);
    osfs::Leave(pool.monitor);
    return idle;
}

bool Empty(WriterPool& pool) {
    osfs::Enter(pool.monitor);
    bool empty = pool.head == 0;
    osfs::Leave(pool.monitor);
    return empty;
}

namespace {
// Takes a waiting job out of its lane. A folder lane's jobs wait in archive order, so the pool's
// first job is its lane's first; the open lane's may not be, where batches behind a failure were
// put back.
void Unlink(WriterPool& pool, FileJob* job) {
    Lane& l = pool.lanes[job->lane];
    FileJob* before = 0;
    for (FileJob* j = l.head; j && j != job; j = j->laneNext)
        before = j;
    (before ? before->laneNext : l.head) = job->laneNext;
    if (l.tail == job) l.tail = before;
    Unwait(pool, job);
}
} // namespace

FileJob* TakeFinished(WriterPool& pool) {
    osfs::Enter(pool.monitor);
    FileJob* job = pool.head;
    if (job && (job->state == JobDone || job->state == JobFound || pool.count == 0)) {
        pool.head = job->next;
        if (!pool.head) pool.tail = 0;
        --pool.jobs;
        if (job->state == JobWaiting) Unlink(pool, job); // after StopPool
        job->next = 0;
        job->laneNext = 0;
    } else {
        job = 0;
    }
    osfs::Leave(pool.monitor);
    return job;
}

void StopPool(WriterPool& pool) {
    if (!pool.monitor || pool.count == 0) return;
    osfs::Enter(pool.monitor);
    pool.quit = true;
    osfs::WakeAll(pool.monitor, WritersWait);
    osfs::Leave(pool.monitor);
    for (int i = 0; i < pool.count; ++i)
        osfs::JoinThread(pool.threads[i]);
    pool.count = 0;
}

void ReleasePool(WriterPool& pool) {
    if (!pool.monitor) return;
    StopPool(pool);
    while (FileJob* job = TakeFinished(pool))
        FreeJob(job);
    osfs::FreeMonitor(pool.monitor);
    pool.monitor = 0;
}

} // namespace stub
