// The marker reader: parses the marker segments around the entropy-coded data (T.81 Annex B,
// with the JFIF APP0 and Adobe APP14 application segments), fills the image description, the
// tables and the current scan's parameters, consumes restart markers and supplies the standard
// recovery from a missing or unexpected restart marker.
//
// Every routine reads through local copies of the source's pointer and count and saves them
// back only at its commit points. When the source suspends, the routine returns false without
// saving, so a later call re-reads its segment from the marker on; the marker stays in
// UnreadMarker until its routine has completed. The read again gives only the traces the
// interrupted one had not, and a restart recovery resumes its search, so that a suspension
// changes no message.

#include "JdMarker.h"

#include "JAddonMessages.h"

#include <algorithm>

namespace vindral {

namespace {

// The marker reader's record: the interface first, then what only this module keeps.
struct MarkerReaderState {
  MarkerReader pub;    // the operations and flags other modules read
  int32_t FrameMarker; // SOFn code of the current image's frame header, 0 before one
  // ResyncToRestart suspended while looking past a marker it had discarded: the warning for
  // this restart has been given and the search goes on when the restart is read again.
  bool ResyncPending;
  // Traces of the segment being read: those given before the source suspended, and those the
  // current read has come to, so that reading the segment again gives only the later ones.
  int32_t TracesGiven;
  int32_t TracesSeen;
};

// Local copies of the source's position, with byte reads that may suspend.
class InputCursor {
public:
  explicit InputCursor(DecompressInfo* info)
      : info_(info), src_(info->Src), next_(src_->NextInputByte), left_(src_->BytesInBuffer) {}

  // Reads one byte into value; false when the source suspended.
  bool Byte(int32_t& value) {
    if (left_ <= 0) {
      if (!src_->FillInputBuffer(info_)) return false;
      next_ = src_->NextInputByte;
      left_ = src_->BytesInBuffer;
    }
    left_--;
    value = *next_++;
    return true;
  }

  // Reads a big-endian 2-byte number; false when the source suspended.
  bool Word(int32_t& value) {
    int32_t high = 0;
    int32_t low = 0;
    if (!Byte(high) || !Byte(low)) return false;
    value = high * 256 + low;
    return true;
  }

  // Reads count bytes into out; false when the source suspended.
  bool Bytes(int32_t* out, int count) {
    for (int i = 0; i < count; i++) {
      if (!Byte(out[i])) return false;
    }
    return true;
  }

  // Saves the position back into the source.
  void Commit() {
    src_->NextInputByte = next_;
    src_->BytesInBuffer = left_;
  }

private:
  DecompressInfo* info_;
  SourceManager* src_;
  const uint8_t* next_; // next unread byte
  int32_t left_;        // unread bytes from next_
};

MarkerReader* MarkerOf(DecompressInfo* info) {
  return info->Marker;
}

MarkerReaderState* StateOf(DecompressInfo* info) {
  return reinterpret_cast<MarkerReaderState*>(info->Marker);
}

// A trace of a segment handler; one that a read interrupted by a suspension has already given
// is left out when the segment is read again.
template <typename... Params>
void SegmentTrace(DecompressInfo* info, int32_t level, int32_t code, Params... params) {
  MarkerReaderState* state = StateOf(info);
  if (state->TracesSeen++ < state->TracesGiven) return;
  ReportTrace(info, level, code, params...);
}

// The first marker of the file, which must be SOI (T.81 B.2.1). A file of one byte has its end
// reported by the source while the second is read; what follows is the end-of-image marker the
// source puts in its place, so the refusal names the one byte there is, where the decoder's
// add-on texts are installed.
bool FindFirstMarker(DecompressInfo* info) {
  InputCursor in(info);
  int32_t c = 0;
  int32_t c2 = 0;
  if (!in.Byte(c)) return false;
  const bool endBefore = info->Err->MsgCode == WrnJpegEof;
  if (!in.Byte(c2)) return false;
  if (c != 0xFF || c2 != MarkerSoi) {
    if (!endBefore && info->Err->MsgCode == WrnJpegEof && AddonMessagesInstalled(info->Err)) {
      ReportError(info, ErrNoSoiOneByte, c);
    }
    ReportError(info, ErrNoSoi, c, c2);
  }
  info->UnreadMarker = c2;
  in.Commit();
  return true;
}

// The next marker (T.81 B.1.1.2): skips garbage, counting it, and any fill bytes 0xFF.
bool FindNextMarker(DecompressInfo* info) {
  MarkerReader* marker = MarkerOf(info);
  InputCursor in(info);
  int32_t c = 0;
  for (;;) {
    if (!in.Byte(c)) return false;
    while (c != 0xFF) {
      marker->DiscardedBytes++;
      in.Commit();
      if (!in.Byte(c)) return false;
    }
    do {
      if (!in.Byte(c)) return false;
    } while (c == 0xFF);
    if (c != 0) break;
    // A stuffed zero: the pair belongs to entropy-coded data being passed over.
    marker->DiscardedBytes += 2;
    in.Commit();
  }
  if (marker->DiscardedBytes != 0) {
    ReportWarning(info, WrnExtraneousData, marker->DiscardedBytes, c);
    marker->DiscardedBytes = 0;
  }
  info->UnreadMarker = c;
  in.Commit();
  return true;
}

// SOI: start of image; resets the per-image marker state.
bool ReadSoi(DecompressInfo* info) {
  MarkerReader* marker = MarkerOf(info);
  SegmentTrace(info, 1, TrcSoi);
  if (marker->SawSoi) ReportError(info, ErrSoiDuplicate);
  for (int i = 0; i < kNumArithTables; i++) {
    info->ArithDcL[i] = 0;
    info->ArithDcU[i] = 1;
    info->ArithAcK[i] = 5;
  }
  info->RestartInterval = 0;
  info->JpegColorSpace = ColorSpace::Unknown;
  info->Ccir601Sampling = false;
  info->SawJfifMarker = false;
  info->DensityUnit = 0;
  info->XDensity = 1;
  info->YDensity = 1;
  info->SawAdobeMarker = false;
  info->AdobeTransform = 0;
  marker->SawSoi = true;
  return true;
}

// SOFn: frame header (T.81 B.2.2).
bool ReadFrameHeader(DecompressInfo* info, bool progressive, bool arithmetic) {
  MarkerReader* marker = MarkerOf(info);
  InputCursor in(info);
  info->ProgressiveMode = progressive;
  info->ArithCode = arithmetic;

  int32_t length = 0;
  int32_t precision = 0;
  int32_t height = 0;
  int32_t width = 0;
  int32_t components = 0;
  if (!in.Word(length) || !in.Byte(precision) || !in.Word(height) || !in.Word(width) ||
      !in.Byte(components)) {
    return false;
  }
  SegmentTrace(info, 1, TrcSof, info->UnreadMarker, width, height, components);

  if (marker->SawSof) ReportError(info, ErrSofDuplicate);
  if (height == 0 || width == 0 || components == 0) ReportError(info, ErrEmptyImage);
  if (length - 8 != components * 3) ReportError(info, ErrBadLength);
  // Stored only once accepted: NumComponents is the size of the CompInfo array of this image.
  info->DataPrecision = precision;
  info->ImageHeight = static_cast<uint32_t>(height);
  info->ImageWidth = static_cast<uint32_t>(width);
  info->NumComponents = components;

  if (info->CompInfo == nullptr) {
    const size_t bytes = static_cast<size_t>(components) * sizeof(ComponentInfo);
    info->CompInfo = static_cast<ComponentInfo*>(info->Mem->AllocSmall(info, PoolImage, bytes));
    ZeroMemory(info->CompInfo, bytes);
  }

  for (int32_t i = 0; i < components; i++) {
    ComponentInfo* comp = &info->CompInfo[i];
    int32_t id = 0;
    int32_t factors = 0;
    int32_t table = 0;
    if (!in.Byte(id) || !in.Byte(factors) || !in.Byte(table)) return false;
    comp->ComponentIndex = i;
    comp->ComponentId = id;
    comp->HSampFactor = (factors >> 4) & 0x0F;
    comp->VSampFactor = factors & 0x0F;
    comp->QuantTblNo = table;
    SegmentTrace(info, 1, TrcSofComponent, id, comp->HSampFactor, comp->VSampFactor, table);
  }

  marker->SawSof = true;
  StateOf(info)->FrameMarker = info->UnreadMarker;
  in.Commit();
  return true;
}

// SOS: scan header (T.81 B.2.3).
bool ReadScanHeader(DecompressInfo* info) {
  MarkerReader* marker = MarkerOf(info);
  InputCursor in(info);
  if (!marker->SawSof) ReportError(info, ErrSosNoSof);

  int32_t length = 0;
  int32_t n = 0;
  if (!in.Word(length) || !in.Byte(n)) return false;
  if (length != n * 2 + 6 || n < 1 || n > kMaxCompsInScan) ReportError(info, ErrBadLength);
  SegmentTrace(info, 1, TrcSos, n);
  info->CompsInScan = n;

  for (int32_t i = 0; i < n; i++) {
    int32_t id = 0;
    int32_t tables = 0;
    if (!in.Byte(id) || !in.Byte(tables)) return false;
    ComponentInfo* comp = nullptr;
    for (int32_t ci = 0; ci < info->NumComponents; ci++) {
      if (info->CompInfo[ci].ComponentId == id) {
        comp = &info->CompInfo[ci];
        break;
      }
    }
    if (comp == nullptr) ReportError(info, ErrBadComponentId, id);
    // A component named twice would leave another one of the frame without data.
    for (int32_t j = 0; j < i; j++) {
      if (info->CurCompInfo[j] == comp) ReportError(info, ErrBadComponentId, id);
    }
    info->CurCompInfo[i] = comp;
    comp->DcTblNo = (tables >> 4) & 0x0F;
    comp->AcTblNo = tables & 0x0F;
    SegmentTrace(info, 1, TrcSosComponent, id, comp->DcTblNo, comp->AcTblNo);
  }

  int32_t ss = 0;
  int32_t se = 0;
  int32_t approx = 0;
  if (!in.Byte(ss) || !in.Byte(se) || !in.Byte(approx)) return false;
  info->Ss = ss;
  info->Se = se;
  info->Ah = (approx >> 4) & 0x0F;
  info->Al = approx & 0x0F;
  SegmentTrace(info, 1, TrcSosParams, info->Ss, info->Se, info->Ah, info->Al);

  // No real encoder comes near the caller's limit; a file beyond it only costs time.
  if (info->MaxScans > 0 && info->InputScanNumber >= info->MaxScans) {
    ReportError(info, info->ProgressiveMode ? ErrTooManyScans : ErrTooManySequentialScans,
                info->MaxScans);
  }
  marker->NextRestartNum = 0;
  StateOf(info)->ResyncPending = false;
  info->InputScanNumber++;
  in.Commit();
  return true;
}

// DHT: Huffman tables (T.81 B.2.4.2).
bool ReadHuffmanTables(DecompressInfo* info) {
  InputCursor in(info);
  int32_t length = 0;
  if (!in.Word(length)) return false;
  int32_t remaining = length - 2;

  while (remaining > 0) {
    int32_t index = 0;
    if (!in.Byte(index)) return false;
    SegmentTrace(info, 1, TrcDht, index);

    int32_t counts[17] = {};
    if (!in.Bytes(counts + 1, 16)) return false;
    int32_t symbolCount = 0;
    for (int len = 1; len <= 16; len++) symbolCount += counts[len];
    remaining -= 17;
    SegmentTrace(info, 2, TrcHuffBits, counts[1], counts[2], counts[3], counts[4], counts[5],
                 counts[6], counts[7], counts[8]);
    SegmentTrace(info, 2, TrcHuffBits, counts[9], counts[10], counts[11], counts[12], counts[13],
                 counts[14], counts[15], counts[16]);
    if (symbolCount > 256 || symbolCount > remaining) ReportError(info, ErrDhtCounts);

    int32_t symbols[256] = {};
    if (!in.Bytes(symbols, symbolCount)) return false;
    remaining -= symbolCount;

    HuffTable** slots = info->DcHuffTblPtrs;
    if (index & 0x10) {
      index -= 0x10;
      slots = info->AcHuffTblPtrs;
    }
    if (index < 0 || index >= kNumHuffTables) ReportError(info, ErrDhtIndex, index);

    if (slots[index] == nullptr) slots[index] = AllocHuffTable(info);
    HuffTable* table = slots[index];
    for (int len = 0; len <= 16; len++) table->CodeCounts[len] = static_cast<uint8_t>(counts[len]);
    for (int k = 0; k < 256; k++) table->Symbols[k] = static_cast<uint8_t>(symbols[k]);
  }

  in.Commit();
  return true;
}

// DQT: quantization tables (T.81 B.2.4.1).
bool ReadQuantTables(DecompressInfo* info) {
  InputCursor in(info);
  int32_t length = 0;
  if (!in.Word(length)) return false;
  int32_t remaining = length - 2;

  while (remaining > 0) {
    int32_t tableByte = 0;
    if (!in.Byte(tableByte)) return false;
    const int32_t precision = tableByte >> 4;
    const int32_t slot = tableByte & 0x0F;
    SegmentTrace(info, 1, TrcDqt, slot, precision);
    if (slot >= kNumQuantTables) ReportError(info, ErrDqtIndex, slot);

    if (info->QuantTblPtrs[slot] == nullptr) info->QuantTblPtrs[slot] = AllocQuantTable(info);
    QuantTable* table = info->QuantTblPtrs[slot];
    for (int k = 0; k < kDctSize2; k++) {
      int32_t value = 0;
      if (!(precision == 0 ? in.Byte(value) : in.Word(value))) return false;
      table->QuantValues[ZigzagToNatural[k]] = static_cast<uint16_t>(value);
    }

    if (info->Err->TraceLevel >= 2) {
      for (int row = 0; row < kDctSize2; row += 8) {
        const uint16_t* q = &table->QuantValues[row];
        SegmentTrace(info, 2, TrcQuantVals, q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7]);
      }
    }
    remaining -= precision == 0 ? kDctSize2 + 1 : kDctSize2 * 2 + 1;
  }

  in.Commit();
  return true;
}

// DAC: arithmetic-coding conditioning (T.81 B.2.4.3); read and kept, never used for decoding.
bool ReadArithConditioning(DecompressInfo* info) {
  InputCursor in(info);
  int32_t length = 0;
  if (!in.Word(length)) return false;
  int32_t remaining = length - 2;

  while (remaining > 0) {
    int32_t index = 0;
    int32_t value = 0;
    if (!in.Byte(index) || !in.Byte(value)) return false;
    SegmentTrace(info, 1, TrcDac, index, value);
    if (index < 0 || index >= 2 * kNumArithTables) ReportError(info, ErrDacIndex, index);
    if (index >= kNumArithTables) {
      info->ArithAcK[index - kNumArithTables] = static_cast<uint8_t>(value);
    } else {
      info->ArithDcL[index] = static_cast<uint8_t>(value & 0x0F);
      info->ArithDcU[index] = static_cast<uint8_t>(value >> 4);
      if (info->ArithDcL[index] > info->ArithDcU[index]) ReportError(info, ErrDacValue, value);
    }
    remaining -= 2;
  }

  in.Commit();
  return true;
}

// DRI: restart interval definition (T.81 B.2.4.4).
bool ReadRestartInterval(DecompressInfo* info) {
  InputCursor in(info);
  int32_t length = 0;
  if (!in.Word(length)) return false;
  if (length != 4) ReportError(info, ErrBadLength);
  int32_t interval = 0;
  if (!in.Word(interval)) return false;
  SegmentTrace(info, 1, TrcDri, interval);
  info->RestartInterval = static_cast<uint32_t>(interval);
  in.Commit();
  return true;
}

// Commits and passes over the rest of an application segment.
void SkipRest(DecompressInfo* info, InputCursor& in, int32_t remaining) {
  in.Commit();
  if (remaining > 0) info->Src->SkipInputData(info, remaining);
}

// The fields of a JFIF APP0 segment after its identifier check.
void NoteJfif(DecompressInfo* info, const int32_t* b, int32_t remaining) {
  if (b[5] != 1) {
    ReportWarning(info, WrnJfifMajor, b[5], b[6]);
  } else if (b[6] > 2) {
    SegmentTrace(info, 1, TrcJfifMinor, b[5], b[6]);
  }
  info->SawJfifMarker = true;
  info->DensityUnit = static_cast<uint8_t>(b[7]);
  info->XDensity = static_cast<uint16_t>(b[8] * 256 + b[9]);
  info->YDensity = static_cast<uint16_t>(b[10] * 256 + b[11]);
  SegmentTrace(info, 1, TrcJfif, info->XDensity, info->YDensity, info->DensityUnit);
  if (b[12] != 0 || b[13] != 0) SegmentTrace(info, 1, TrcJfifThumbnail, b[12], b[13]);
  if (remaining - 14 != b[12] * b[13] * 3) {
    SegmentTrace(info, 1, TrcJfifBadThumbnailSize, remaining - 14);
  }
}

// APP0: the JFIF segment's version and pixel densities; other APP0 segments are skipped.
bool ReadJfifApp0(DecompressInfo* info) {
  constexpr int kJfifLength = 14;
  InputCursor in(info);
  int32_t length = 0;
  if (!in.Word(length)) return false;
  int32_t remaining = length - 2;

  if (remaining >= kJfifLength) {
    int32_t b[kJfifLength];
    if (!in.Bytes(b, kJfifLength)) return false;
    if (b[0] == 'J' && b[1] == 'F' && b[2] == 'I' && b[3] == 'F' && b[4] == 0) {
      NoteJfif(info, b, remaining);
    } else {
      SegmentTrace(info, 1, TrcApp0, remaining);
    }
    remaining -= kJfifLength;
  } else {
    SegmentTrace(info, 1, TrcApp0, remaining);
  }

  SkipRest(info, in, remaining);
  return true;
}

// APP14: the Adobe segment's colour transform; other APP14 segments are skipped.
bool ReadAdobeApp14(DecompressInfo* info) {
  constexpr int kAdobeLength = 12;
  InputCursor in(info);
  int32_t length = 0;
  if (!in.Word(length)) return false;
  int32_t remaining = length - 2;

  if (remaining >= kAdobeLength) {
    int32_t b[kAdobeLength];
    if (!in.Bytes(b, kAdobeLength)) return false;
    if (b[0] == 'A' && b[1] == 'd' && b[2] == 'o' && b[3] == 'b' && b[4] == 'e') {
      const int32_t version = b[5] * 256 + b[6];
      const int32_t flags0 = b[7] * 256 + b[8];
      const int32_t flags1 = b[9] * 256 + b[10];
      const int32_t transform = b[11];
      SegmentTrace(info, 1, TrcAdobe, version, flags0, flags1, transform);
      info->SawAdobeMarker = true;
      info->AdobeTransform = static_cast<uint8_t>(transform);
    } else {
      SegmentTrace(info, 1, TrcApp14, remaining);
    }
    // Only what was read comes off, so a short segment is still skipped whole.
    remaining -= kAdobeLength;
  } else {
    SegmentTrace(info, 1, TrcApp14, remaining);
  }

  SkipRest(info, in, remaining);
  return true;
}

// Passes over a segment whose contents are not needed (COM, DNL, other APPn).
bool SkipSegment(DecompressInfo* info) {
  InputCursor in(info);
  int32_t length = 0;
  if (!in.Word(length)) return false;
  SegmentTrace(info, 1, TrcMiscMarker, info->UnreadMarker, length);
  SkipRest(info, in, length - 2);
  return true;
}

// The result of a segment handler that suspended: the traces it gave are not given again.
int Suspended(MarkerReaderState* state) {
  state->TracesGiven = std::max(state->TracesGiven, state->TracesSeen);
  return InputSuspended;
}

// Processes markers until a scan header or the end of the image (T.81 B.2, B.3).
int ReadMarkers(DecompressInfo* info) {
  MarkerReader* marker = MarkerOf(info);
  for (;;) {
    if (info->UnreadMarker == 0) {
      const bool found = marker->SawSoi ? FindNextMarker(info) : FindFirstMarker(info);
      if (!found) return InputSuspended;
    }
    const int32_t code = info->UnreadMarker;
    MarkerReaderState* state = StateOf(info);
    state->TracesSeen = 0;
    bool done = true;
    switch (code) {
    case MarkerSoi: done = ReadSoi(info); break;
    case MarkerSof0:
    case MarkerSof1: done = ReadFrameHeader(info, false, false); break;
    case MarkerSof2: done = ReadFrameHeader(info, true, false); break;
    case MarkerSof9: done = ReadFrameHeader(info, false, true); break;
    case MarkerSof10: done = ReadFrameHeader(info, true, true); break;
    case MarkerSof3:
    case MarkerSof5:
    case MarkerSof6:
    case MarkerSof7:
    case MarkerJpg:
    case MarkerSof11:
    case MarkerSof13:
    case MarkerSof14:
    case MarkerSof15: ReportError(info, ErrSofUnsupported, code);
    case MarkerDht: done = ReadHuffmanTables(info); break;
    case MarkerDac: done = ReadArithConditioning(info); break;
    case MarkerDqt: done = ReadQuantTables(info); break;
    case MarkerDri: done = ReadRestartInterval(info); break;
    case MarkerDnl: done = SkipSegment(info); break;
    case MarkerCom: done = marker->ProcessCom(info); break;
    case MarkerSos:
      if (!ReadScanHeader(info)) return Suspended(state);
      state->TracesGiven = 0;
      info->UnreadMarker = 0;
      return InputReachedSos;
    case MarkerEoi:
      ReportTrace(info, 1, TrcEoi);
      info->UnreadMarker = 0;
      return InputReachedEoi;
    case MarkerTem: ReportTrace(info, 1, TrcParmLess, code); break;
    default:
      if (code >= MarkerApp0 && code <= MarkerApp15) {
        done = marker->ProcessApp[code - MarkerApp0](info);
      } else if (code >= MarkerRst0 && code <= MarkerRst7) {
        ReportTrace(info, 1, TrcParmLess, code);
      } else {
        ReportError(info, ErrUnknownMarker, code);
      }
      break;
    }
    if (!done) return Suspended(state);
    state->TracesGiven = 0;
    info->UnreadMarker = 0;
  }
}

// Consumes the restart marker expected at a restart boundary (T.81 E.2.4); false when the
// source suspended.
bool ReadRestartMarker(DecompressInfo* info) {
  MarkerReader* marker = MarkerOf(info);
  if (StateOf(info)->ResyncPending) {
    // Back after a suspension inside the recovery: it goes on where it stopped, so that the
    // marker it finds next is judged as it would have been without the suspension.
    if (!info->Src->ResyncToRestart(info, marker->NextRestartNum)) return false;
  } else {
    if (info->UnreadMarker == 0 && !FindNextMarker(info)) return false;
    if (info->UnreadMarker == MarkerRst0 + marker->NextRestartNum) {
      ReportTrace(info, 3, TrcRst, marker->NextRestartNum);
      info->UnreadMarker = 0;
    } else if (!info->Src->ResyncToRestart(info, marker->NextRestartNum)) {
      return false;
    }
  }
  marker->NextRestartNum = (marker->NextRestartNum + 1) & 7;
  return true;
}

// Forgets the previous image.
void ResetMarkerReader(DecompressInfo* info) {
  MarkerReader* marker = MarkerOf(info);
  info->CompInfo = nullptr;
  info->InputScanNumber = 0;
  info->UnreadMarker = 0;
  marker->SawSoi = false;
  marker->SawSof = false;
  marker->DiscardedBytes = 0;
  StateOf(info)->FrameMarker = 0;
  StateOf(info)->ResyncPending = false;
  StateOf(info)->TracesGiven = 0;
  StateOf(info)->TracesSeen = 0;
}

// The recovery actions of ResyncToRestart.
enum ResyncAction : int32_t {
  ResyncResume = 1,  // discard the marker and resume decoding
  ResyncDiscard = 2, // discard the marker and look for the next one
  ResyncLeave = 3,   // leave the marker for the marker reader
};

// Chooses what to do with marker when RSTdesired was expected.
ResyncAction ChooseResyncAction(int32_t marker, int32_t desired) {
  const auto rst = [desired](int32_t offset) { return MarkerRst0 + ((desired + offset) & 7); };
  if (marker < MarkerSof0) return ResyncDiscard;
  if (marker < MarkerRst0 || marker > MarkerRst7) return ResyncLeave;
  if (marker == rst(1) || marker == rst(2)) return ResyncLeave;
  if (marker == rst(-1) || marker == rst(-2)) return ResyncDiscard;
  return ResyncResume;
}

} // namespace

void InitMarkerReader(DecompressInfo* info) {
  auto* state = static_cast<MarkerReaderState*>(
      info->Mem->AllocSmall(info, PoolPermanent, sizeof(MarkerReaderState)));
  MarkerReader* marker = &state->pub;
  info->Marker = marker;
  marker->ResetMarkerReader = ResetMarkerReader;
  marker->ReadMarkers = ReadMarkers;
  marker->ReadRestartMarker = ReadRestartMarker;
  marker->ProcessCom = SkipSegment;
  for (MarkerProcessor& handler : marker->ProcessApp) handler = SkipSegment;
  marker->ProcessApp[0] = ReadJfifApp0;
  marker->ProcessApp[14] = ReadAdobeApp14;
  marker->NextRestartNum = 0;
  ResetMarkerReader(info);
}

bool ResyncToRestart(DecompressInfo* info, int32_t desired) {
  MarkerReaderState* state = StateOf(info);
  if (state->ResyncPending) {
    // Re-entered after the source suspended in the search that follows a discarded marker:
    // the warning was given on the first entry.
    if (!FindNextMarker(info)) return false;
    state->ResyncPending = false;
  } else {
    ReportWarning(info, WrnMustResync, info->UnreadMarker, desired);
  }
  int32_t marker = info->UnreadMarker;
  for (;;) {
    const ResyncAction action = ChooseResyncAction(marker, desired);
    ReportTrace(info, 4, TrcRecoveryAction, marker, action);
    switch (action) {
    case ResyncResume: info->UnreadMarker = 0; return true;
    case ResyncLeave: return true;
    case ResyncDiscard:
      info->UnreadMarker = 0;
      if (!FindNextMarker(info)) {
        state->ResyncPending = true;
        return false;
      }
      marker = info->UnreadMarker;
      break;
    }
  }
}

int32_t FrameMarkerCode(DecompressInfo* info) {
  return StateOf(info)->FrameMarker;
}

bool RestartsLeaveMarker(DecompressInfo* info) {
  const int32_t marker = info->UnreadMarker;
  return info->Marker->ReadRestartMarker == ReadRestartMarker &&
         info->Src->ResyncToRestart == ResyncToRestart && !StateOf(info)->ResyncPending &&
         marker >= MarkerSof0 && (marker < MarkerRst0 || marker > MarkerRst7);
}

void PassRestartsLeavingMarker(DecompressInfo* info, uint32_t count) {
  // The WrnMustResync of each restart; its trace of action 3 lies above the trace level.
  CountWarnings(info, count);
  MarkerReader* marker = MarkerOf(info);
  marker->NextRestartNum = static_cast<int32_t>((marker->NextRestartNum + count) & 7);
}

} // namespace vindral
