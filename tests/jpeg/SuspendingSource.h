#pragma once
// A data source for tests that serves a byte vector and can suspend.
//
//   testsupport::SuspendingSource src(bytes);  // the whole data in one refill, no suspension
//   src.SetChunkSize(1);                       // at most this many bytes per refill
//   src.SuspendAt({10, 23});                   // FillInputBuffer returns false once each when
//                                              // the decoder needs byte 10, then byte 23
//   src.SuspendAtEveryByte();                  // ... or once at every position of the data
//   src.Attach(&info);                         // info.Src := the source
//   while (ReadHeader(&info, true) == 0) {}    // each suspension returns 0: call again
//   src.Position();                            // offset of the next byte the decoder will read
//
// A refill never hands out bytes beyond the next pending suspension position, so the decoder
// meets that position at a buffer boundary. When it suspends, the source puts the buffer back to
// the decoder's last commit point (the bytes from there on stay available), so the resumed call
// re-reads from where the decoder last saved its position, as a source that gets more data
// between calls would offer it. A position is used once: the next refill there hands out data.
// At the end of the data the source behaves like the stream source: with nothing read since
// InitSource, ErrInputEmpty "Empty input file"; otherwise WrnJpegEof "Premature end of JPEG file"
// and an inserted end-of-image marker, again at every further refill. SkipInputData past the
// buffer passes over the rest at once (past the end it stops at the end). ResyncToRestart is
// the decoder's standard routine.

#include "JpegDecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <set>
#include <vector>

namespace vindral {

namespace testsupport {

class SuspendingSource : public SourceManager {
public:
  explicit SuspendingSource(std::vector<uint8_t> data) : SourceManager{}, data_(std::move(data)) {
    NextInputByte = data_.data();
    BytesInBuffer = 0;
    InitSource = Init;
    FillInputBuffer = Fill;
    SkipInputData = Skip;
    ResyncToRestart = vindral::ResyncToRestart;
    TermSource = Term;
    RememberFields();
  }
  SuspendingSource(const SuspendingSource&) = delete;
  SuspendingSource& operator=(const SuspendingSource&) = delete;

  // Makes this the source of info.
  void Attach(DecompressInfo* info) { info->Src = this; }

  // Most bytes one refill hands out (at least 1); unlimited by default.
  void SetChunkSize(size_t chunk) { chunk_ = std::max<size_t>(chunk, 1); }

  // Adds positions (byte offsets into the data) at which the decoder is suspended once each.
  void SuspendAt(std::initializer_list<size_t> positions) {
    suspendAt_.insert(positions.begin(), positions.end());
  }
  void SuspendAt(const std::vector<size_t>& positions) {
    suspendAt_.insert(positions.begin(), positions.end());
  }
  // Suspends once at every position from first to the end of the data.
  void SuspendAtEveryByte(size_t first = 0) {
    for (size_t p = first; p <= data_.size(); p++) suspendAt_.insert(p);
  }

  // Offset of the next byte the decoder will read, as last saved in the source; the data size
  // while the inserted end-of-image marker is being served.
  size_t Position() const {
    if (servingEoi_) return data_.size();
    return static_cast<size_t>(NextInputByte - data_.data());
  }

  int Suspensions() const { return suspensions_; }     // times FillInputBuffer returned false
  int Refills() const { return refills_; }             // refills that handed out data
  int PrematureEnds() const { return prematureEnds_; } // WrnJpegEof warnings given
  size_t PendingSuspensions() const { return suspendAt_.size(); } // positions not yet used
  int InitSourceCalls() const { return initCalls_; }
  int TermSourceCalls() const { return termCalls_; }
  const std::vector<uint8_t>& Data() const { return data_; }

private:
  static SuspendingSource& Of(DecompressInfo* info) {
    return *static_cast<SuspendingSource*>(info->Src);
  }

  static void Init(DecompressInfo* info) {
    SuspendingSource& s = Of(info);
    s.initCalls_++;
    s.nothingReadYet_ = true;
  }

  static bool Fill(DecompressInfo* info) {
    SuspendingSource& s = Of(info);
    if (s.servingEoi_) return s.ServeEoi(info);
    s.NoteCommit();
    s.DropPassedPositions();
    const size_t p = s.handedOut_;
    if (!s.suspendAt_.empty() && *s.suspendAt_.begin() == p) {
      s.suspendAt_.erase(s.suspendAt_.begin());
      s.suspensions_++;
      // Back to the last commit point, everything up to here still in the buffer.
      s.NextInputByte = s.data_.data() + s.committed_;
      s.BytesInBuffer = static_cast<int32_t>(p - s.committed_);
      s.RememberFields();
      return false;
    }
    if (p >= s.data_.size()) {
      if (s.nothingReadYet_) ReportError(info, ErrInputEmpty);
      return s.ServeEoi(info);
    }
    size_t n = std::min(s.chunk_, s.data_.size() - p);
    if (!s.suspendAt_.empty()) n = std::min(n, *s.suspendAt_.begin() - p);
    s.NextInputByte = s.data_.data() + p;
    s.BytesInBuffer = static_cast<int32_t>(n);
    s.handedOut_ = p + n;
    s.nothingReadYet_ = false;
    s.refills_++;
    s.RememberFields();
    return true;
  }

  // Skips within the buffer at once; past it, moves the position on (at most to the end).
  static void Skip(DecompressInfo* info, int32_t count) {
    SuspendingSource& s = Of(info);
    if (count <= 0) return;
    if (count <= s.BytesInBuffer || s.servingEoi_) {
      const int32_t n = std::min(count, s.BytesInBuffer);
      s.NextInputByte += n;
      s.BytesInBuffer -= n;
      return;
    }
    const size_t at = s.Position() + static_cast<size_t>(count);
    s.handedOut_ = std::min(at, s.data_.size());
    s.NextInputByte = s.data_.data() + s.handedOut_;
    s.BytesInBuffer = 0;
  }

  static void Term(DecompressInfo* info) { Of(info).termCalls_++; }

  bool ServeEoi(DecompressInfo* info) {
    ReportWarning(info, WrnJpegEof);
    prematureEnds_++;
    NextInputByte = kFakeEoi;
    BytesInBuffer = 2;
    servingEoi_ = true;
    nothingReadYet_ = false;
    RememberFields();
    return true;
  }

  // The decoder saves its position into the source only at its commit points; fields that differ
  // from what the last refill left there mean it has committed since.
  void NoteCommit() {
    if (NextInputByte != lastNext_ || BytesInBuffer != lastCount_) {
      committed_ = static_cast<size_t>(NextInputByte - data_.data());
    }
  }
  void RememberFields() {
    lastNext_ = NextInputByte;
    lastCount_ = BytesInBuffer;
  }
  void DropPassedPositions() {
    while (!suspendAt_.empty() && *suspendAt_.begin() < handedOut_) {
      suspendAt_.erase(suspendAt_.begin());
    }
  }

  static constexpr uint8_t kFakeEoi[2] = {0xFF, 0xD9};

  std::vector<uint8_t> data_;                         // the bytes served
  size_t chunk_ = std::numeric_limits<size_t>::max(); // most bytes per refill
  std::set<size_t> suspendAt_;                        // pending suspension positions
  size_t handedOut_ = 0;              // offset just past the bytes handed out so far
  size_t committed_ = 0;              // the decoder's last commit point
  const uint8_t* lastNext_ = nullptr; // NextInputByte as the source last set it
  int32_t lastCount_ = 0;             // BytesInBuffer as the source last set it
  bool servingEoi_ = false;           // the buffer holds the inserted end-of-image marker
  bool nothingReadYet_ = true;        // no refill has handed out bytes since InitSource
  int suspensions_ = 0;
  int refills_ = 0;
  int prematureEnds_ = 0;
  int initCalls_ = 0;
  int termCalls_ = 0;
};

} // namespace testsupport

} // namespace vindral
