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
    // Counts the job, its start piece and the path; AddData adds each data piece the same way, and
    // HandOver weighs the sum against PoolLimit.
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

// Runs twice for a written job, from WriteOne and again from FreeJob, which then finds the list
// empty.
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
    return l.head && l.head->index < pool.failedAt && (lane == OpenLane || (!l.busy && !l.held));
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

// With the lock held: the found job whose turn has come (every job before it is written), for a
// writer to put its spare in place; 0 for none.
FileJob* TurnCome(const WriterPool& pool) {
    FileJob* job = pool.pending;
    return job && job->state == JobFound && job->index < pool.failedAt ? job : 0;
}

bool JobToTake(const WriterPool& pool) {
    return TurnCome(pool) || NextLane(pool) >= 0;
}

// With the lock held: moves pending past the jobs written.
void Advance(WriterPool& pool) {
    while (pool.pending && pool.pending->state == JobDone)
        pool.pending = pool.pending->next;
}

// With the lock held: wakes one idle writer not woken yet.
void WakeIdle(WriterPool& pool) {
    if (pool.idle <= pool.waking) return;
    ++pool.waking;
    osfs::WakeOne(pool.monitor, WritersWait);
}

bool LaneIdle(const WriterPool& pool, uint8_t lane) {
    const Lane& l = pool.lanes[lane];
    return !l.busy && !l.held && (!l.head || l.head->index >= pool.failedAt);
}

// With the lock held: whether the extraction's thread, waiting for room, has enough now: the
// waiting jobs down to half the bounds, so that the two sides wake each other once a stretch of
// jobs and not once a job, or the jobs to take back at their bound.
bool RoomAgain(const WriterPool& pool) {
    if (pool.jobs >= HeldJobLimit) return pool.doneJobs >= HeldJobLimit / 2;
    return pool.queued <= PoolLimit / 2 && pool.waitingJobs <= PoolJobLimit / 2 &&
           pool.laneJobs <= LaneJobLimit / 2;
}

// With the lock held: wakes the extraction's thread when what it waits for has come.
void WakeMain(WriterPool& pool) {
    bool come = false;
    switch (pool.mainWaits) {
    case MainRuns:
        return;
    case MainWantsRoom:
        come = RoomAgain(pool);
        break;
    case MainWantsIdle:
        come = !JobToTake(pool) && !pool.busy;
        break;
    case MainWantsLane:
        come = LaneIdle(pool, pool.mainLane);
        break;
    }
    if (come) osfs::WakeAll(pool.monitor, MainWaits);
}

// With the lock held: counts a job in, or out of, the jobs waiting.
void Await(WriterPool& pool, FileJob* job) {
    pool.queued += job->bytes;
    if (job->lane == OpenLane)
        ++pool.waitingJobs;
    else
        ++pool.laneJobs;
}
void Unwait(WriterPool& pool, FileJob* job) {
    pool.queued -= job->bytes;
    if (job->lane == OpenLane)
        --pool.waitingJobs;
    else
        --pool.laneJobs;
}

// With the lock held: a job is written, or failed.
void Finished(WriterPool& pool, FileJob* job, Code code) {
    job->state = JobDone;
    job->code = code;
    ++pool.doneJobs;
    if (code != 0) {
        pool.failed = true;
        if (job->index < pool.failedAt) pool.failedAt = job->index;
    }
    Advance(pool);
}

// Writes one job with the lock released; its data is freed as soon as it is written, the rest of
// it stays until the extraction takes it back. Comes back with the lock held; false when the job
// found a file at its name, and its lane is to wait for its turn.
bool WriteOne(WriterPool& pool, FileJob* job) {
    Code code = pool.write(job);
    int64_t bytes = 0;
    for (Piece* p = job->data; p; p = p->next)
        bytes += p->length;
    FreeData(job);

    osfs::Enter(pool.monitor);
    if (code == 0) {
        job->writtenBytes = bytes;
        job->writtenPieces = job->pieces;
    }
    if (code == 0 && job->found) {
        job->state = JobFound;
        pool.lanes[job->lane].held = true;
        return false;
    }
    Finished(pool, job, code);
    return true;
}

// Puts the spare of a found job whose turn has come in its place, with the lock released; its
// lane goes on then. Called and returns with the lock held, by a writer counted busy.
void PutInPlace(WriterPool& pool, FileJob* job) {
    job->state = JobBusy;
    osfs::Leave(pool.monitor);
    Code code = pool.putInPlace(job);
    osfs::Enter(pool.monitor);
    Finished(pool, job, code);
    pool.lanes[job->lane].held = false;
}

// With the lock held: takes the first waiting jobs of the lane up to a batch's bounds, linked
// through laneNext; gives the first.
FileJob* TakeBatch(WriterPool& pool, int lane) {
    Lane& l = pool.lanes[lane];
    FileJob* first = l.head;
    FileJob* last = 0;
    size_t bytes = 0;
    int n = 0;
    for (FileJob* job = l.head; job && n < BatchJobs && job->index < pool.failedAt;
         job = job->laneNext) {
        if (n > 0 && bytes + job->bytes > BatchBytes) break;
        bytes += job->bytes;
        job->state = JobBusy;
        Unwait(pool, job);
        last = job;
        ++n;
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
        Await(pool, j);
        last = j;
        if (!j->laneNext) break;
    }
    last->laneNext = l.head;
    if (!l.head) l.tail = last;
    l.head = job;
}

// Writes the jobs of a batch in order, as one writer would: up to a failure before them in
// archive order (this batch's own, or an earlier one's) or a job that found a file at its name
// before its turn, behind which the jobs not started wait again (a found job whose turn has come
// is put in place at once). A failure behind the batch stops nothing in it. Called and returns
// with the lock held.
void WriteBatch(WriterPool& pool, FileJob* job) {
    uint8_t lane = job->lane;
    bool goOn = true;
    while (job && goOn && job->index < pool.failedAt) {
        FileJob* next = job->laneNext; // the batch's own: changed by no one else
        job->laneNext = 0;
        osfs::Leave(pool.monitor);
        goOn = WriteOne(pool, job);
        if (!goOn && TurnCome(pool) == job) {
            PutInPlace(pool, job);
            goOn = true;
        }
        job = next;
    }
    PutBack(pool, job);
    if (lane != OpenLane) pool.lanes[lane].busy = false;
}

void RunWriter(void* context) {
    WriterPool& pool = *static_cast<WriterPool*>(context);
    osfs::Enter(pool.monitor);
    for (;;) {
        while (!JobToTake(pool) && !pool.quit) {
            ++pool.idle;
            osfs::Wait(pool.monitor, WritersWait);
            --pool.idle;
            if (pool.waking > 0) --pool.waking;
        }
        if (FileJob* job = TurnCome(pool)) {
            ++pool.busy;
            PutInPlace(pool, job);
            --pool.busy;
            WakeMain(pool);
            continue;
        }
        int lane = NextLane(pool);
        if (lane < 0) break; // quit
        FileJob* first = TakeBatch(pool, lane);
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

bool StartPool(WriterPool& pool, int count, WriteJobFunction write, PutInPlaceFunction putInPlace) {
    memset(&pool, 0, sizeof pool);
    pool.failedAt = UINT32_MAX;
    pool.write = write;
    pool.putInPlace = putInPlace;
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
    return job->lane == OpenLane ? pool.waitingJobs >= PoolJobLimit : pool.laneJobs >= LaneJobLimit;
}

// The extraction's thread waits for the writers: idle ones take what waits first (a hand-over
// wakes only one of them, see HandOver). Called and returns with the lock held.
void WaitForWriters(WriterPool& pool, uint32_t waitMs, MainWait what) {
    if (pool.idle > 0 && JobToTake(pool)) osfs::WakeAll(pool.monitor, WritersWait);
    pool.mainWaits = what;
    osfs::WaitFor(pool.monitor, waitMs, MainWaits);
    pool.mainWaits = MainRuns;
}

// With the lock held: whether a whole batch waits in the lane, worth waking a writer for. A folder
// lane's waiting jobs are counted only up to a batch's bounds, and not while its writer is at it
// (it takes the next batch itself) or while it waits for a turn.
bool BatchWaits(const WriterPool& pool, uint8_t lane) {
    if (lane == OpenLane)
        return pool.waitingJobs >= uint32_t(BatchJobs) || pool.queued >= BatchBytes;
    const Lane& l = pool.lanes[lane];
    if (l.busy || l.held) return false;
    uint32_t jobs = 0;
    size_t bytes = 0;
    for (const FileJob* j = l.head; j && jobs < uint32_t(BatchJobs) && bytes < BatchBytes;
         j = j->laneNext) {
        ++jobs;
        bytes += j->bytes;
    }
    return jobs >= uint32_t(BatchJobs) || bytes >= BatchBytes;
}
} // namespace

bool HandOver(WriterPool& pool, FileJob* job, uint32_t waitMs) {
    osfs::Enter(pool.monitor);
    // With jobs to take back, the extraction's thread takes them back first, rather than wait.
    bool takeBack = pool.head && pool.head->state == JobDone;
    if (Full(pool, job) && !takeBack) WaitForWriters(pool, waitMs, MainWantsRoom);
    bool taken = !Full(pool, job);
    if (taken) {
        AppendLinked(pool.head, pool.tail, job);
        if (!pool.pending) pool.pending = job;
        Lane& l = pool.lanes[job->lane];
        job->laneNext = 0;
        if (l.tail)
            l.tail->laneNext = job;
        else
            l.head = job;
        l.tail = job;
        ++pool.jobs;
        Await(pool, job);
        // An idle writer wakes for a whole batch, so that the threads wake once a batch rather
        // than once a small file; fewer jobs wait for the next ones, or for Nudge. A busy writer
        // looks for the next jobs when its batch is written.
        if (BatchWaits(pool, job->lane)) WakeIdle(pool);
    }
    osfs::Leave(pool.monitor);
    return taken;
}

void Nudge(WriterPool& pool) {
    osfs::Enter(pool.monitor);
    if (JobToTake(pool)) WakeIdle(pool);
    osfs::Leave(pool.monitor);
}

bool WaitIdle(WriterPool& pool, uint32_t waitMs) {
    osfs::Enter(pool.monitor);
    if (JobToTake(pool) || pool.busy) WaitForWriters(pool, waitMs, MainWantsIdle);
    bool idle = !JobToTake(pool) && !pool.busy;
    osfs::Leave(pool.monitor);
    return idle;
}

bool WaitLaneIdle(WriterPool& pool, uint8_t lane, uint32_t waitMs) {
    osfs::Enter(pool.monitor);
    if (!LaneIdle(pool, lane)) {
        pool.mainLane = lane;
        WaitForWriters(pool, waitMs, MainWantsLane);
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
        if (job->state == JobDone) --pool.doneJobs;
        if (pool.pending == job) pool.pending = job->next; // after StopPool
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
