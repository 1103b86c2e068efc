#pragma once
// Decode threads: the work of one image's decode spread over several threads, with every output
// byte, message, warning, progress call and source read in the order of the one-thread decode.
//
// Two kinds of help serve the coefficient controller:
// - the team: helper threads that take parts of one job with the calling thread (the inverse
//   DCTs of an iMCU row, pure functions of their blocks writing disjoint samples); the calling
//   thread returns from RunTeam only when every part is done;
// - the lane: one thread that runs the entropy decode of a scan ahead of the calling thread,
//   iMCU row by iMCU row into a bounded ring, on a copy of the decompression object whose error
//   manager records what the decode reports. The calling thread replays those reports through
//   the caller's error manager when it reaches the row that raised them, as the one-thread decode
//   would have raised them there: warnings, traces and fatal errors alike, and the exceptions of
//   the source. A warning that ends the decode therefore ends it at the same point, with the same
//   rows delivered before it.
// The lane alone reads the source while it runs, and stops at a suspension of the source until
// the calling thread, having reached the row, resumes it.
//
// The threads and their buffers live outside the pools and their budget, so that every pool
// allocation, budget check and figure is the one-thread decode's; DestroyDecompress and
// AbortDecompress stop and release them before the pools go.

#include "JpegInternal.h"

#include <cstdint>

namespace vindral {

constexpr int32_t kMaxDecodeThreads = 16; // threads one decode may use, the calling one included

// The threads an image's decode uses, the calling one included: NumThreads when the caller set
// it (at most kMaxDecodeThreads), otherwise the processor's cores up to 4, and one for a picture
// too small to repay the threads' start.
int32_t ChooseThreadCount(const DecompressInfo* info);

// Creates the image's decode threads record for threads threads (none, Threads null, for one);
// the threads themselves start at their first job. Called by master control once the modules
// exist.
void InitDecodeThreads(DecompressInfo* info, int32_t threads);

// Stops and joins every thread of the image's decode and releases their memory; harmless when
// there are none. Called before the image pool is released.
void StopDecodeThreads(DecompressInfo* info);

// Memory for the threads' own buffers, released by StopDecodeThreads; uninitialised. Null when
// none can be had (the caller then decodes on one thread).
void* AllocThreadMemory(DecompressInfo* info, size_t bytes);

// ---------------------------------------------------------------------------------------------
// The team

// One part of a team job: part of parts, on any thread of the team.
using TeamTask = void (*)(void* context, int32_t part, int32_t parts);

// The threads of the image's decode, the calling one included (1 without decode threads).
int32_t DecodeThreadCount(const DecompressInfo* info);

// The threads free for the team: the decode's threads, less the lane's once it has started;
// one while a posted job runs.
int32_t TeamSize(const DecompressInfo* info);

// Starts task for parts parts on the helpers and returns at once (runs it on the calling thread
// before returning where there are none); AwaitTeam takes the parts not yet taken and waits for
// the rest to end. Meanwhile RunTeam and RunColumns run their tasks on the calling thread alone.
void PostTeam(DecompressInfo* info, TeamTask task, void* context, int32_t parts);
void AwaitTeam(DecompressInfo* info);

// Runs task for parts parts (at most DecodeThreadCount, fewer where the system gives fewer
// threads), on helpers and the calling thread, and returns once all are done. The task must not
// report anything: it runs off the calling thread. Not to be called from a task.
void RunTeam(DecompressInfo* info, TeamTask task, void* context, int32_t parts);

// The output columns [First, End) of one part of a job split by columns.
struct ColumnSpan {
  uint32_t First;
  uint32_t End;
};

// One part of a job split by columns, on any thread of the team.
using ColumnTask = void (*)(void* context, ColumnSpan columns);

// Every part but the last starts at a multiple of this many columns: a multiple of each
// replication factor of the upsampler (1 to 4), of the merged upsampler's pixel pairs and of the
// ordered dither's 16 columns, so that what a part writes depends on its columns alone.
constexpr uint32_t kColumnAlign = 48;

// Runs task over the columns 0 .. width - 1, split among the team (TeamSize) where each part has
// at least 4096 columns, on the calling thread alone otherwise. The same rules as for
// RunTeam hold, and the parts' columns must not overlap in what they write.
void RunColumns(DecompressInfo* info, uint32_t width, ColumnTask task, void* context);

// ---------------------------------------------------------------------------------------------
// The lane

// The lane's job, run on the lane's thread with its own copy of the decompression object: it
// produces units 0, 1, ... (iMCU rows) in order with the calls below.
using LaneJob = void (*)(DecompressInfo* laneInfo, void* context);

// Starts the lane on job, with a copy of info taken now; false when the system gives no thread.
bool StartLane(DecompressInfo* info, LaneJob job, void* context);

// The lane's copy of the decompression object (fields its job changes, such as UnreadMarker, are
// taken back from it when the lane stops).
DecompressInfo* LaneInfo(DecompressInfo* info);

// Lane side: waits until unit may be produced (the calling thread has released all but
// `capacity` units before it) and makes it the unit that reports are counted to.
void LaneBeginUnit(DecompressInfo* laneInfo, uint32_t unit, uint32_t capacity);
// Lane side: unit is complete.
void LaneEndUnit(DecompressInfo* laneInfo, uint32_t unit);
// Lane side: the source suspended; waits until the calling thread resumes the lane.
void LaneSuspend(DecompressInfo* laneInfo);

// Calling side: waits until unit is complete, or the lane stopped in it, replaying on the way
// every report of the units up to it; a fatal error or an exception of the lane is raised here.
// False when the lane suspended in unit (the caller returns its suspension and later calls
// LaneResume and LaneAwait again).
bool LaneAwait(DecompressInfo* info, uint32_t unit);
// Calling side: the lane may go on after its suspension.
void LaneResume(DecompressInfo* info);

// The EmitMessage the reports of info reach in the end: the calling thread's where info is the
// lane's copy of the object, null for any other.
void (*ReplayedEmitMessage(const DecompressInfo* info))(DecompressInfo* info, int32_t level);
// Lane side: count warnings were only counted (CountWarnings); they reach the calling thread's
// manager with the lane's next report or at the end of its unit. Nothing for any other object.
void NoteCountedOnLane(DecompressInfo* info, uint64_t count);
// Calling side: unit's data has been used; the lane may overwrite it.
void LaneRelease(DecompressInfo* info, uint32_t unit);

} // namespace vindral
