// A small pool of writer threads for whole small files, handed over in archive order with their
// start piece and their data (checksum already matched). Where the system can tell which folder a
// file goes into (FolderKey), the writers create the files: the files of one folder in archive
// order, one at a time (a lane), so that the file system itself tells of two entries it takes for
// one name, whatever its rules for names are, exactly as one writer meets them; files of different
// folders can never meet under one name and are created at once, since the system creates the
// files of one folder one at a time anyway. Where it cannot tell (Windows), the extraction creates
// each file in archive order itself and hands it over open, and any writer may take it.
//
// A writer that finds a file already at its name writes the spare that is to replace it, and the
// job and its lane wait until every job before it in archive order is written: then a writer puts
// the spare in its place (or, behind a failure, the extraction removes it), and the lane goes on.
// So the file is replaced exactly when one writer would have replaced it, and no writer ever waits
// for its turn. Every job stays in the pool's list, in archive order, until
// the extraction takes it back finished (TakeFinished): so the extraction learns of the files in
// archive order, whichever writer ended first, and the first failure it meets is the first in
// archive order. A writer takes the first waiting files of a lane a few at a time (a batch,
// written in order) so that the threads wake once a batch rather than once a small file, and the
// lane whose first file comes first in the archive. After a failure no writer takes a file behind
// it in archive order; the ones before it are all written, as one writer would have.
#ifndef SFXWRITERS_H
#define SFXWRITERS_H

#include <stddef.h>
#include <stdint.h>

#include "osfs.h"
#include "sfxextract.h"
#include "sfxqueue.h"

namespace stub {

enum JobState : uint8_t {
    JobWaiting, // handed over, not taken by a writer (and never to be, behind a failure)
    JobBusy,    // being written
    JobDone,    // written, or failed
    JobFound,   // a file stood at its name: its spare is written and waits for its turn, and so
                // does its lane
};

// The lane of the files created on the extraction's thread, which any writer may take at once.
const uint8_t OpenLane = 0;
// Lanes of the files the writers create, by their folder's key (folders whose keys clash share a
// lane, which only costs them their files at once).
const uint8_t FolderLanes = 64;

struct FileJob {
    FileJob* next;     // in archive order
    FileJob* laneNext; // the next waiting job of its lane, or of its batch while it is written
    uint32_t index;    // the file's place in the archive
    Piece* start;      // path and entry
    Piece* data;       // its data pieces in order, linked through next; freed once written
    Piece* lastData;
    uint32_t pieces; // data pieces
    size_t bytes;    // what the job holds, pieces included
    JobState state;
    uint8_t lane;     // OpenLane, or 1 to FolderLanes
    bool created;     // a writer created the file: it is the run's own
    bool found;       // a file stood at its name: the job's data went into the folder's spare
    osfs::Handle out; // the file open for writing: created in archive order before the job is
                      // handed over (OpenLane), or by the writer; the writer closes it (FreeJob,
                      // when no writer took the job)
    Code code;        // the writer's result: 0, or the failed call's code (the detail is the path)
    uint32_t foldersBefore; // folders the run had created when the job was handed over
    int64_t writtenBytes;   // what a written job wrote, for the progress
    uint32_t writtenPieces;
};

// Writes one job's data into its file, first creating it when it has none, and closes it; where a
// file stands at its name it writes the spare instead and sets found. Gives 0 or the failed call's
// code.
typedef Code (*WriteJobFunction)(FileJob* job);
// Puts a found job's spare in its file's place; gives 0 or the failed call's code.
typedef Code (*PutInPlaceFunction)(FileJob* job);

const int MaxWriters = 4;
const size_t PoolLimit = 16u << 20; // bytes of jobs waiting, as QueueLimit
// Jobs waiting at most with their files open: a process may hold only so many.
const uint32_t PoolJobLimit = 256;
// Jobs waiting at most in the folder lanes (with no file open), and jobs not yet taken back at
// most: enough for the writers to reach the files of several folders of a thousand files each.
const uint32_t LaneJobLimit = 8192;
const uint32_t HeldJobLimit = 4 * LaneJobLimit;

struct Lane {
    FileJob* head; // its waiting jobs in archive order, linked through laneNext
    FileJob* tail;
    bool busy; // a writer writes a batch of it (a folder lane only)
    bool held; // a job of it found a file at its name and waits for its turn
};

// What the extraction's thread waits for, if anything: the writers wake it only once it is so.
enum MainWait : uint8_t {
    MainRuns,
    MainWantsRoom, // the waiting jobs down to half the bounds, or jobs to take back
    MainWantsIdle, // no job to take and none being written
    MainWantsLane, // mainLane idle
};

struct WriterPool {
    osfs::Monitor* monitor;
    osfs::Thread threads[MaxWriters];
    int count;
    WriteJobFunction write;
    PutInPlaceFunction putInPlace;
    FileJob* head;    // every job not yet taken back, in archive order
    FileJob* pending; // the first of them not written yet; 0 when every one is
    FileJob* tail;
    Lane lanes[1 + FolderLanes];
    uint32_t jobs;        // jobs not yet taken back
    size_t queued;        // bytes of the waiting jobs
    uint32_t waitingJobs; // jobs waiting in the open lane (each with its open file)
    uint32_t laneJobs;    // jobs waiting in the folder lanes
    uint32_t doneJobs;    // jobs written (or failed) and not taken back
    MainWait mainWaits;
    uint8_t mainLane;
    int busy;          // writers writing a batch of jobs or putting a spare in place
    int idle;          // writers waiting for a job
    int waking;        // idle writers woken for a batch that have not taken it yet
    bool quit;         // the pool is being taken down
    bool failed;       // a writer failed: no file behind it is taken
    uint32_t failedAt; // the index of the first job in archive order that failed
};

// The folder lane of a folder's key.
uint8_t LaneOf(uint64_t folderKey);

FileJob* NewJob(Piece* start, uint32_t index); // 0 when memory runs out
void AddData(FileJob* job, Piece* data);
void FreeJob(FileJob* job);

// Starts count writers (at most MaxWriters); false, and no pool, when not even one can start.
bool StartPool(WriterPool& pool, int count, WriteJobFunction write,
               PutInPlaceFunction putInPlace = 0);
// Hands a job over to its lane; false (the job still the caller's) when the pool stays full for
// waitMs, or at once when it is full and the first job is done (to be taken back first). After a
// failure a job is taken while there is room and stays waiting. An idle writer is woken once a
// batch waits: fewer jobs wait until the next ones come, or until Nudge.
bool HandOver(WriterPool& pool, FileJob* job, uint32_t waitMs);
// True when no job of the lane waits, is written or waits for its turn (waits up to waitMs for
// that): the folder may then be changed as one writer would change it.
bool WaitLaneIdle(WriterPool& pool, uint8_t lane, uint32_t waitMs);
// Sets an idle writer to the jobs that wait, however few: the extraction's thread calls it before
// it waits for something else.
void Nudge(WriterPool& pool);
// True when no writer has a job to write or is writing one (waits up to waitMs for that).
bool WaitIdle(WriterPool& pool, uint32_t waitMs);
// True when every job handed over has been taken back.
bool Empty(WriterPool& pool);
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
