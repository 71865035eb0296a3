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

namespace {

// A writer takes the waiting jobs in order, up to these bounds (and always one), so that the
// threads wake once a batch rather than once a small file.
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

// With the lock held: whether a writer has a job to take.
bool JobToTake(const WriterPool& pool) {
    return pool.waiting && !pool.failed;
}

// Writes one job with the lock released; its data is freed as soon as it is written, the rest of
// it stays until the extraction takes it back. Comes back with the lock held.
void WriteOne(WriterPool& pool, FileJob* job) {
    Code code = pool.write(job);
    int64_t bytes = 0;
    for (Piece* p = job->data; p; p = p->next)
        bytes += p->length;
    FreeData(job);

    osfs::Enter(pool.monitor);
    job->state = JobDone;
    job->code = code;
    if (code == 0) {
        job->writtenBytes = bytes;
        job->writtenPieces = job->pieces;
    } else {
        pool.failed = true;
        if (job->index < pool.failedAt) pool.failedAt = job->index;
    }
}

// With the lock held: takes the first waiting jobs up to a batch's bounds; gives how many.
int TakeBatch(WriterPool& pool) {
    int n = 0;
    size_t bytes = 0;
    for (FileJob* job = pool.waiting; job && n < BatchJobs; job = pool.waiting = job->next) {
        if (n > 0 && bytes + job->bytes > BatchBytes) break;
        bytes += job->bytes;
        job->state = JobBusy;
        pool.queued -= job->bytes;
        --pool.waitingJobs;
        ++n;
    }
    return n;
}

// Writes the n jobs of a batch from job on, in order, as one writer would: up to a failure
// before them in archive order (this batch's own, or an earlier one's), behind which the jobs
// not started wait again and are taken back unwritten. A failure behind the batch stops nothing
// in it. Called and returns with the lock held.
void WriteBatch(WriterPool& pool, FileJob* job, int n) {
    while (n > 0 && job->index < pool.failedAt) {
        FileJob* next = job->next; // within the batch while n > 1: not changed by others
        --n;
        osfs::Leave(pool.monitor);
        WriteOne(pool, job);
        job = next;
    }
    for (; n > 0; --n, job = job->next)
        job->state = JobWaiting;
}

void RunWriter(void* context) {
    WriterPool& pool = *static_cast<WriterPool*>(context);
    osfs::Enter(pool.monitor);
    for (;;) {
        while (!JobToTake(pool) && !pool.quit) {
            ++pool.idle;
            osfs::Wait(pool.monitor);
            --pool.idle;
            if (pool.waking > 0) --pool.waking;
        }
        if (!JobToTake(pool)) break;
        FileJob* first = pool.waiting;
        int n = TakeBatch(pool);
        ++pool.busy;
        if (pool.mainWaits > 0) osfs::WakeAll(pool.monitor); // room in the queue
        WriteBatch(pool, first, n);
        --pool.busy;
        if (pool.mainWaits > 0) osfs::WakeAll(pool.monitor); // perhaps idle now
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
// With the lock held: wakes one idle writer not woken yet.
void WakeIdle(WriterPool& pool) {
    if (pool.idle <= pool.waking) return;
    ++pool.waking;
    osfs::WakeOne(pool.monitor);
}

bool Full(const WriterPool& pool, const FileJob* job) {
    return pool.queued > 0 &&
           (pool.queued + job->bytes > PoolLimit || pool.waitingJobs >= PoolJobLimit);
}

// The extraction's thread waits for the writers: idle ones take what waits first (a hand-over
// wakes only one of them, see HandOver). Called and returns with the lock held.
void WaitForWriters(WriterPool& pool, uint32_t waitMs) {
    if (pool.idle > 0 && JobToTake(pool)) osfs::WakeAll(pool.monitor);
    ++pool.mainWaits;
    osfs::WaitFor(pool.monitor, waitMs);
    --pool.mainWaits;
}
} // namespace

bool HandOver(WriterPool& pool, FileJob* job, uint32_t waitMs) {
    osfs::Enter(pool.monitor);
    if (!pool.failed && Full(pool, job)) WaitForWriters(pool, waitMs);
    bool taken = pool.failed || !Full(pool, job);
    if (taken) {
        AppendLinked(pool.head, pool.tail, job);
        if (!pool.waiting) pool.waiting = job;
        pool.queued += job->bytes;
        ++pool.waitingJobs;
        // An idle writer wakes for a whole batch, so that the threads wake once a batch rather
        // than once a small file; fewer jobs wait for the next ones, or for Nudge. A busy writer
        // looks for the next jobs when its batch is written. During a hand-over only writers wait
        // on the monitor.
        if (pool.waitingJobs >= uint32_t(BatchJobs) || pool.queued >= BatchBytes) WakeIdle(pool);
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
    if (JobToTake(pool) || pool.busy) WaitForWriters(pool, waitMs);
    bool idle = !JobToTake(pool) && !pool.busy;
    osfs::Leave(pool.monitor);
    return idle;
}

FileJob* TakeFinished(WriterPool& pool) {
    osfs::Enter(pool.monitor);
    FileJob* job = pool.head;
    if (job && (job->state == JobDone || pool.count == 0)) {
        pool.head = job->next;
        if (!pool.head) pool.tail = 0;
        if (pool.waiting == job) {
            pool.waiting = job->next;
            pool.queued -= job->bytes;
            --pool.waitingJobs;
        }
        job->next = 0;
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
    osfs::WakeAll(pool.monitor);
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
