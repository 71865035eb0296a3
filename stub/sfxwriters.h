// A small pool of writer threads for whole small files. The extraction creates each file and
// hands it, open, with its start piece and its data (checksum already matched) to the pool in
// archive order, so that the file system itself tells the extraction of two entries it takes for
// one name, whatever its rules for names are; writers
// take files from one queue in that order, so the files started are always the first ones handed
// over. Every job stays in the pool's list, in archive order, until the extraction takes it back
// finished (TakeFinished): so the extraction learns of the files in archive order, whichever
// writer ended first, and the first failure it meets is the first in archive order. A writer
// takes the waiting files a few at a time (a batch, written in order) so that the threads wake
// once a batch rather than once a small file. After any failure no writer takes another file,
// nor starts one of its batch behind a failure earlier in archive order.
#ifndef SFXWRITERS_H
#define SFXWRITERS_H

#include <stddef.h>
#include <stdint.h>

#include "osfs.h"
#include "sfxextract.h"
#include "sfxqueue.h"

namespace stub {

enum JobState : uint8_t {
    JobWaiting, // handed over, not taken by a writer (and never to be, after a failure)
    JobBusy,    // being written
    JobDone,    // written, or failed
};

struct FileJob {
    FileJob* next;
    uint32_t index; // the file's place in the archive
    Piece* start;   // path and entry
    Piece* data;    // its data pieces in order, linked through next; freed once written
    Piece* lastData;
    uint32_t pieces; // data pieces
    size_t bytes;    // what the job holds, pieces included
    JobState state;
    osfs::Handle out; // the new file, created in archive order before the job is handed over; the
                      // writer closes it (FreeJob, when no writer took the job)
    Code code;        // the writer's result: 0, or the failed call's code (the detail is the path)
    uint32_t foldersBefore; // folders the run had created when the job was handed over
    int64_t writtenBytes;   // what a written job wrote, for the progress
    uint32_t writtenPieces;
};

// Writes one job's data into its open file and closes it; on a failure gives its code.
typedef Code (*WriteJobFunction)(FileJob* job);

const int MaxWriters = 4;
const size_t PoolLimit = 16u << 20; // bytes of jobs waiting, as QueueLimit
// Jobs waiting at most: each holds its open file, and a process may hold only so many.
const uint32_t PoolJobLimit = 256;

struct WriterPool {
    osfs::Monitor* monitor;
    osfs::Thread threads[MaxWriters];
    int count;
    WriteJobFunction write;
    FileJob* head; // every job not yet taken back, in archive order
    FileJob* tail;
    FileJob* waiting;     // the first job no writer has taken
    size_t queued;        // bytes of the waiting jobs
    uint32_t waitingJobs; // how many jobs wait (each with its open file)
    int mainWaits;        // the extraction's thread waits for room or for the writers to finish
    int busy;             // writers writing a batch of jobs
    int idle;             // writers waiting for a job
    int waking;           // idle writers woken for a batch that have not taken it yet
    bool quit;            // the pool is being taken down
    bool failed;          // a writer failed: no further file is taken
    uint32_t failedAt;    // the index of the first job in archive order that failed
};

FileJob* NewJob(Piece* start, uint32_t index); // 0 when memory runs out
void AddData(FileJob* job, Piece* data);
void FreeJob(FileJob* job);

// Starts count writers (at most MaxWriters); false, and no pool, when not even one can start.
bool StartPool(WriterPool& pool, int count, WriteJobFunction write);
// Hands a job over; false (the job still the caller's) when the pool stays full for waitMs.
// After a failure a job is taken and stays waiting. An idle writer is woken once a batch waits:
// fewer jobs wait until the next ones come, or until Nudge.
bool HandOver(WriterPool& pool, FileJob* job, uint32_t waitMs);
// Sets an idle writer to the jobs that wait, however few: the extraction's thread calls it before
// it waits for something else.
void Nudge(WriterPool& pool);
// True when no writer has a job to write or is writing one (waits up to waitMs for that).
bool WaitIdle(WriterPool& pool, uint32_t waitMs);
// The first job in archive order once it is done (after StopPool: in any state), taken out of
// the pool; 0 when there is none yet.
FileJob* TakeFinished(WriterPool& pool);
// Ends the writers once no job is left for them (or after their current files, after a failure);
// the jobs stay for TakeFinished.
void StopPool(WriterPool& pool);
// Frees the pool and whatever jobs are left in it.
void ReleasePool(WriterPool& pool);

} // namespace stub

#endif
