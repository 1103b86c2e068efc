// Decode threads: the team of helpers that share a job's parts with the calling thread, and the
// lane that runs a scan's entropy decode ahead of it, its reports kept for the calling thread to
// replay where the one-thread decode raises them.

#include "JdThreads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include <sched.h>

namespace vindral {

namespace {

constexpr int32_t kAutoThreadsMax = 4; // threads the decoder chooses at most by itself
// Pictures below this many pixels (four megapixels) decode on one thread: the threads' start and
// hand-overs cost about what they would save. Measured on whole decodes of 0.5 to 5 megapixels,
// a picture of little detail and 2.1 megapixels still took 5 % longer on four threads than on
// one, while from 4 megapixels on every picture gained.
constexpr uint64_t kMinPixelsForThreads = uint64_t{1} << 22;
constexpr uint32_t kReportCapacity = 64; // reports the lane may be ahead of the calling thread
constexpr int32_t kMaxThreadBlocks = 4;  // buffers AllocThreadMemory hands out per image
constexpr int kSpinRounds = 4000;        // polls before a waiting thread sleeps
// Columns a part of a job split by columns takes at least. A row group's post-processing is a
// job of a few microseconds; measured, narrower parts cost the team's hand-over (and the
// samples' move between the cores' caches) more than they save.
constexpr uint32_t kMinPartColumns = 4096;

using MessageParams = decltype(ErrorManager::MsgParams);

// What the lane's decode did that the calling thread must repeat where the one-thread decode
// does it.
enum class ReportKind : uint8_t {
  Message,   // a warning (Level -1) or a trace message through EmitMessage
  Fatal,     // a fatal error through ErrorExit; the lane stopped
  Thrown,    // another exception (of the source, say); the lane stopped
  Suspended, // the source suspended; the lane waits for LaneResume
  Counted,   // warnings the calling thread's manager only counts (CountWarnings), Count of them
};

struct LaneReport {
  ReportKind Kind;      // what happened
  int32_t Level;        // Message: the level EmitMessage was called with
  int32_t Code;         // the message code
  MessageParams Params; // the message's parameters as the lane's manager held them
  uint32_t Unit;        // the unit being produced when it happened
  uint64_t Count;       // Counted: the warnings
};

// Unwinds the lane's job when the decode is being stopped, or after a fatal error it recorded.
struct LaneStop {};

} // namespace

// The record of an image's decode threads, outside the pools.
struct DecodeThreads {
  int32_t Threads;                   // threads of the decode, the calling one included
  std::mutex Lock;                   // guards everything below that is not atomic
  std::condition_variable Changed;   // signals every change of the lane's or a job's state
  std::atomic<bool> Stopping{false}; // StopDecodeThreads has begun: every thread ends
  void* Blocks[kMaxThreadBlocks]{};  // AllocThreadMemory's buffers
  int32_t BlockCount = 0;            // buffers in Blocks

  // The team: its jobs are handed over without a lock, each helper polling for the next one a
  // while before it sleeps on the job number.
  std::thread Helpers[kMaxDecodeThreads];  // the helper threads started so far
  int32_t HelpersStarted = 0;              // of Threads - 1
  bool HelpersRefused = false;             // the system gave no further thread
  std::atomic<uint64_t> JobNumber{0};      // jobs posted so far
  std::atomic<TeamTask> Task{nullptr};     // the current job's task
  std::atomic<void*> TaskContext{nullptr}; // and its context
  // The current job's number (its low 32 bits), its part count and the next part to take (16
  // bits each), so that a helper still on an earlier job takes no part of a later one.
  std::atomic<uint64_t> Ticket{0};
  bool Posted = false;               // a job of PostTeam may still run
  uint32_t PostedJob = 0;            // and its number
  std::atomic<int32_t> PartsLeft{0}; // parts of the current job not yet done

  // The lane
  std::thread Lane;                      // runs Job, once started
  bool LaneStarted = false;              // Lane holds a thread
  bool LaneStopped = false;              // the job has ended, normally or not
  bool LaneSuspended = false;            // the job waits in LaneSuspend
  LaneJob Job = nullptr;                 // what the lane runs
  void* JobContext = nullptr;            // with this context
  DecompressInfo LaneInfo{};             // the lane's copy of the decompression object
  ErrorManager LaneErr{};                // its error manager, which records
  uint32_t Produced = 0;                 // units complete
  uint32_t Released = 0;                 // units the calling thread is done with
  uint32_t CurrentUnit = 0;              // the unit being produced
  LaneReport Reports[kReportCapacity]{}; // reports not yet replayed, a ring
  uint32_t ReportsTaken = 0;             // reports replayed so far
  uint32_t ReportsMade = 0;              // reports made so far
  std::exception_ptr Thrown;             // the exception of a Thrown report
  // The lane's own: the EmitMessage its reports reach on the calling thread, and the warnings
  // counted since its last report, handed over with the next one or at the end of the unit.
  void (*CallerEmitMessage)(DecompressInfo* info, int32_t level) = nullptr;
  uint64_t Counted = 0;
};

namespace {

// ---------------------------------------------------------------------------------------------
// The team

// Tells the processor that the thread is polling, so that it spends less while it waits.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Takes and runs parts of job number job until none is left.
void WorkOnJob(DecodeThreads* t, uint32_t job, TeamTask task, void* context) {
  uint64_t ticket = t->Ticket.load(std::memory_order_acquire);
  for (;;) {
    const auto parts = static_cast<int32_t>((ticket >> 16) & 0xFFFF);
    const auto part = static_cast<int32_t>(ticket & 0xFFFF);
    if (ticket >> 32 != job || part >= parts) return;
    if (!t->Ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel)) continue;
    task(context, part, parts);
    if (t->PartsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) t->PartsLeft.notify_all();
    ticket = t->Ticket.load(std::memory_order_acquire);
  }
}

// Waits until value no longer holds old, polling a while first; returns the new value.
template <typename T> T AwaitChange(const std::atomic<T>& value, T old) {
  T now = value.load(std::memory_order_acquire);
  for (int i = 0; i < kSpinRounds && now == old; i++) {
    CpuRelax();
    now = value.load(std::memory_order_acquire);
  }
  while (now == old) {
    value.wait(old, std::memory_order_acquire);
    now = value.load(std::memory_order_acquire);
  }
  return now;
}

// A helper: waits for each job (polling a while first, since the next one often follows soon),
// takes part in it, and ends when the decode stops. A job's task and context, read after its
// number, may belong to a later job; its ticket then gives them no part.
void HelperMain(DecodeThreads* t) {
  uint64_t done = 0;
  for (;;) {
    done = AwaitChange(t->JobNumber, done);
    if (t->Stopping.load(std::memory_order_acquire)) return;
    WorkOnJob(t, static_cast<uint32_t>(done), t->Task.load(std::memory_order_relaxed),
              t->TaskContext.load(std::memory_order_relaxed));
  }
}

// Starts helpers up to count at the first job that needs them; where the system gives fewer
// threads, fewer help.
void StartHelpers(DecodeThreads* t, int32_t count) {
  if (count > t->Threads - 1) count = t->Threads - 1;
  while (t->HelpersStarted < count && !t->HelpersRefused) {
    try {
      t->Helpers[t->HelpersStarted] = std::thread(HelperMain, t);
    } catch (const std::system_error&) {
      t->HelpersRefused = true;
      break;
    }
    t->HelpersStarted++;
  }
}

// ---------------------------------------------------------------------------------------------
// The lane's error manager

DecodeThreads* ThreadsOf(DecompressInfo* info) {
  return info->Threads;
}

// Adds a report of the lane's current unit under lock, waiting for room; false when the decode
// stops.
bool AddOneReportLocked(DecodeThreads* t, std::unique_lock<std::mutex>& lock, ReportKind kind,
                        int32_t level, uint64_t count) {
  t->Changed.wait(
      lock, [t] { return t->Stopping || t->ReportsMade - t->ReportsTaken < kReportCapacity; });
  if (t->Stopping) return false;
  LaneReport& report = t->Reports[t->ReportsMade % kReportCapacity];
  report = {kind, level, t->LaneErr.MsgCode, t->LaneErr.MsgParams, t->CurrentUnit, count};
  t->ReportsMade++;
  t->Changed.notify_all();
  return true;
}

// Hands over the warnings counted since the last report, as a report of their own.
bool AddCountedLocked(DecodeThreads* t, std::unique_lock<std::mutex>& lock) {
  if (t->Counted == 0) return true;
  const uint64_t count = t->Counted;
  t->Counted = 0;
  return AddOneReportLocked(t, lock, ReportKind::Counted, 0, count);
}

bool AddReportLocked(DecodeThreads* t, std::unique_lock<std::mutex>& lock, ReportKind kind,
                     int32_t level) {
  return AddCountedLocked(t, lock) && AddOneReportLocked(t, lock, kind, level, 0);
}

bool AddReport(DecodeThreads* t, ReportKind kind, int32_t level) {
  std::unique_lock lock(t->Lock);
  return AddReportLocked(t, lock, kind, level);
}

// EmitMessage of the lane: records the message, and counts a warning as the standard handler
// does, so that the lane's decode sees the count the one-thread decode would.
void LaneEmitMessage(DecompressInfo* info, int32_t level) {
  DecodeThreads* t = ThreadsOf(info);
  if (!AddReport(t, ReportKind::Message, level)) throw LaneStop{};
  if (level < 0) t->LaneErr.NumWarnings++;
}

// ErrorExit of the lane: records the error; the lane's job ends there.
void LaneErrorExit(DecompressInfo* info) {
  AddReport(ThreadsOf(info), ReportKind::Fatal, 0);
  throw LaneStop{};
}

// OutputMessage of the lane: its messages are told by the calling thread's manager.
void LaneOutputMessage(DecompressInfo*) {}

void LaneMain(DecodeThreads* t) {
  try {
    t->Job(&t->LaneInfo, t->JobContext);
  } catch (const LaneStop&) {
  } catch (...) {
    t->Thrown = std::current_exception();
    AddReport(t, ReportKind::Thrown, 0);
  }
  std::lock_guard lock(t->Lock);
  t->LaneStopped = true;
  t->Changed.notify_all();
}

// Repeats a report of the lane through the calling thread's error manager, with the parameters
// the lane's manager held (which are the calling thread's, since both managers have seen the
// same reports in the same order); false for a suspension.
bool Replay(DecompressInfo* info, DecodeThreads* t, const LaneReport& report) {
  switch (report.Kind) {
  case ReportKind::Message:
    info->Err->MsgParams = report.Params;
    if (report.Level < 0) {
      detail::ReportWarningParams(info, report.Code, nullptr, 0);
    } else {
      detail::ReportTraceParams(info, report.Level, report.Code, nullptr, 0);
    }
    return true;
  case ReportKind::Fatal:
    info->Err->MsgParams = report.Params;
    detail::ReportErrorParams(info, report.Code, nullptr, 0);
  case ReportKind::Thrown: std::rethrow_exception(t->Thrown);
  case ReportKind::Suspended: return false;
  case ReportKind::Counted: CountWarnings(info, report.Count); return true;
  }
  return false;
}

// The cores this process may run on: those of its affinity mask where the system tells it (a
// decode pinned to one core would otherwise share it among threads), the machine's otherwise.
int32_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
  return static_cast<int32_t>(std::thread::hardware_concurrency());
}

} // namespace

int32_t ChooseThreadCount(const DecompressInfo* info) {
  if (info->NumThreads > 0)
    return info->NumThreads < kMaxDecodeThreads ? info->NumThreads : kMaxDecodeThreads;
  if (uint64_t{info->ImageWidth} * info->ImageHeight < kMinPixelsForThreads) return 1;
  const int32_t cores = UsableCores();
  if (cores < 1) return 1;
  return cores < kAutoThreadsMax ? cores : kAutoThreadsMax;
}

void InitDecodeThreads(DecompressInfo* info, int32_t threads) {
  info->Threads = nullptr;
  if (threads <= 1) return;
  void* memory = std::malloc(sizeof(DecodeThreads));
  if (memory == nullptr) return; // no memory for threads: the decode goes on one thread
  info->Threads = new (memory) DecodeThreads();
  info->Threads->Threads = threads;
}

void StopDecodeThreads(DecompressInfo* info) {
  DecodeThreads* t = info->Threads;
  if (t == nullptr) return;
  {
    std::lock_guard lock(t->Lock);
    t->Stopping = true;
    t->LaneSuspended = false;
  }
  t->Changed.notify_all();
  t->JobNumber.fetch_add(1, std::memory_order_release);
  t->JobNumber.notify_all();
  for (int32_t i = 0; i < t->HelpersStarted; i++) t->Helpers[i].join();
  if (t->LaneStarted) t->Lane.join();
  for (int32_t i = 0; i < t->BlockCount; i++) std::free(t->Blocks[i]);
  t->~DecodeThreads();
  std::free(t);
  info->Threads = nullptr;
}

void* AllocThreadMemory(DecompressInfo* info, size_t bytes) {
  DecodeThreads* t = info->Threads;
  if (t->BlockCount == kMaxThreadBlocks) return nullptr;
  void* block = std::malloc(bytes);
  if (block != nullptr) t->Blocks[t->BlockCount++] = block;
  return block;
}

int32_t DecodeThreadCount(const DecompressInfo* info) {
  return info->Threads == nullptr ? 1 : info->Threads->Threads;
}

namespace {

// The helpers for parts - 1 of a job's parts, started where need be; the parts they and the
// calling thread can take.
int32_t PartsToPost(DecodeThreads* t, int32_t parts) {
  StartHelpers(t, parts - 1);
  return parts > t->HelpersStarted + 1 ? t->HelpersStarted + 1 : parts;
}

// Hands job parts over: the fields first, then the ticket, then the number that the helpers wait
// on. Returns the job's number.
uint32_t Post(DecodeThreads* t, TeamTask task, void* context, int32_t parts) {
  const auto job = static_cast<uint32_t>(t->JobNumber.load(std::memory_order_relaxed) + 1);
  t->Task.store(task, std::memory_order_relaxed);
  t->TaskContext.store(context, std::memory_order_relaxed);
  t->PartsLeft.store(parts, std::memory_order_relaxed);
  t->Ticket.store(uint64_t{job} << 32 | static_cast<uint64_t>(parts) << 16,
                  std::memory_order_release);
  t->JobNumber.fetch_add(1, std::memory_order_release);
  t->JobNumber.notify_all();
  return job;
}

// Waits until every part of the job is done: the next job may reuse the fields.
void AwaitParts(DecodeThreads* t) {
  for (int32_t left = t->PartsLeft.load(std::memory_order_acquire); left != 0;) {
    left = AwaitChange(t->PartsLeft, left);
  }
}

} // namespace

void RunTeam(DecompressInfo* info, TeamTask task, void* context, int32_t parts) {
  DecodeThreads* t = info->Threads;
  parts = t == nullptr || t->Posted ? 1 : PartsToPost(t, parts);
  if (parts <= 1) {
    task(context, 0, 1);
    return;
  }
  WorkOnJob(t, Post(t, task, context, parts), task, context);
  AwaitParts(t);
}

void PostTeam(DecompressInfo* info, TeamTask task, void* context, int32_t parts) {
  DecodeThreads* t = info->Threads;
  // The helpers take every part; the calling thread goes on.
  const int32_t helpers = t == nullptr ? 0 : PartsToPost(t, parts + 1) - 1;
  if (helpers < 1) {
    for (int32_t part = 0; part < parts; part++) task(context, part, parts);
    return;
  }
  t->PostedJob = Post(t, task, context, parts);
  t->Posted = true;
}

void AwaitTeam(DecompressInfo* info) {
  DecodeThreads* t = info->Threads;
  if (t == nullptr || !t->Posted) return;
  // The parts no helper has taken yet are the calling thread's.
  WorkOnJob(t, t->PostedJob, t->Task.load(std::memory_order_relaxed),
            t->TaskContext.load(std::memory_order_relaxed));
  AwaitParts(t);
  t->Posted = false;
}

int32_t TeamSize(const DecompressInfo* info) {
  const DecodeThreads* t = info->Threads;
  if (t == nullptr || t->Posted) return 1;
  return t->LaneStarted ? t->Threads - 1 : t->Threads;
}

namespace {

// A job split by columns.
struct ColumnJob {
  ColumnTask Task;
  void* Context;
  uint32_t Width;
};

// The start of part of parts over width columns, aligned.
uint32_t PartStart(uint32_t width, int32_t part, int32_t parts) {
  const auto start = static_cast<uint32_t>(uint64_t{width} * static_cast<uint32_t>(part) /
                                           static_cast<uint32_t>(parts));
  return start - start % kColumnAlign;
}

void RunColumnPart(void* context, int32_t part, int32_t parts) {
  const auto* job = static_cast<const ColumnJob*>(context);
  const uint32_t first = PartStart(job->Width, part, parts);
  const uint32_t end = part == parts - 1 ? job->Width : PartStart(job->Width, part + 1, parts);
  if (first < end) job->Task(job->Context, {first, end});
}

} // namespace

void RunColumns(DecompressInfo* info, uint32_t width, ColumnTask task, void* context) {
  int32_t parts = TeamSize(info);
  if (parts > 1) parts = std::min<int32_t>(parts, static_cast<int32_t>(width / kMinPartColumns));
  if (parts <= 1) {
    task(context, {0, width});
    return;
  }
  ColumnJob job{task, context, width};
  RunTeam(info, RunColumnPart, &job, parts);
}

bool StartLane(DecompressInfo* info, LaneJob job, void* context) {
  DecodeThreads* t = info->Threads;
  t->Job = job;
  t->JobContext = context;
  t->LaneErr = *info->Err;
  t->CallerEmitMessage = info->Err->EmitMessage;
  t->Counted = 0;
  t->LaneErr.ErrorExit = LaneErrorExit;
  t->LaneErr.EmitMessage = LaneEmitMessage;
  t->LaneErr.OutputMessage = LaneOutputMessage;
  t->LaneInfo = *info;
  t->LaneInfo.Err = &t->LaneErr;
  try {
    t->Lane = std::thread(LaneMain, t);
  } catch (const std::system_error&) {
    return false;
  }
  t->LaneStarted = true;
  return true;
}

DecompressInfo* LaneInfo(DecompressInfo* info) {
  return &info->Threads->LaneInfo;
}

void LaneBeginUnit(DecompressInfo* laneInfo, uint32_t unit, uint32_t capacity) {
  DecodeThreads* t = ThreadsOf(laneInfo);
  std::unique_lock lock(t->Lock);
  t->Changed.wait(lock, [&] { return t->Stopping || unit < t->Released + capacity; });
  if (t->Stopping) throw LaneStop{};
  t->CurrentUnit = unit;
}

void LaneEndUnit(DecompressInfo* laneInfo, uint32_t unit) {
  DecodeThreads* t = ThreadsOf(laneInfo);
  std::unique_lock lock(t->Lock);
  if (!AddCountedLocked(t, lock)) throw LaneStop{};
  t->Produced = unit + 1;
  t->Changed.notify_all();
}

void LaneSuspend(DecompressInfo* laneInfo) {
  DecodeThreads* t = ThreadsOf(laneInfo);
  std::unique_lock lock(t->Lock);
  // Suspended with the report, so that a resume right after it is not missed.
  if (!AddReportLocked(t, lock, ReportKind::Suspended, 0)) throw LaneStop{};
  t->LaneSuspended = true;
  t->Changed.wait(lock, [t] { return t->Stopping || !t->LaneSuspended; });
  if (t->Stopping) throw LaneStop{};
}

bool LaneAwait(DecompressInfo* info, uint32_t unit) {
  DecodeThreads* t = info->Threads;
  std::unique_lock lock(t->Lock);
  for (;;) {
    if (t->ReportsTaken != t->ReportsMade &&
        t->Reports[t->ReportsTaken % kReportCapacity].Unit <= unit) {
      const LaneReport report = t->Reports[t->ReportsTaken % kReportCapacity];
      t->ReportsTaken++;
      t->Changed.notify_all();
      // The calling thread's handlers may raise, and destroying the object stops the threads.
      lock.unlock();
      if (!Replay(info, t, report)) return false;
      lock.lock();
      continue;
    }
    if (t->Produced > unit) return true;
    // A lane that stopped short of the unit has left a report that raises.
    if (t->LaneStopped && t->ReportsTaken == t->ReportsMade) std::abort();
    t->Changed.wait(lock);
  }
}

void (*ReplayedEmitMessage(const DecompressInfo* info))(DecompressInfo*, int32_t) {
  const DecodeThreads* t = info->Threads;
  return t != nullptr && info == &t->LaneInfo ? t->CallerEmitMessage : nullptr;
}

void NoteCountedOnLane(DecompressInfo* info, uint64_t count) {
  DecodeThreads* t = info->Threads;
  if (t != nullptr && info == &t->LaneInfo) t->Counted += count;
}

void LaneResume(DecompressInfo* info) {
  DecodeThreads* t = info->Threads;
  {
    std::lock_guard lock(t->Lock);
    t->LaneSuspended = false;
  }
  t->Changed.notify_all();
}

void LaneRelease(DecompressInfo* info, uint32_t unit) {
  DecodeThreads* t = info->Threads;
  {
    std::lock_guard lock(t->Lock);
    t->Released = unit + 1;
  }
  t->Changed.notify_all();
}

} // namespace vindral
