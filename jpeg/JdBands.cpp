// Restart-marker bands: whole restart intervals of a sequential scan in memory decoded on the
// team's threads, each band by a decoder of its own, and used only where it decoded cleanly.

#include "JdBands.h"

#include "JDataSrc.h"
#include "JdHuff.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vindral {

namespace {

// A band's ring rows may take this much memory; longer intervals decode the one-thread way.
constexpr uint64_t kMaxBandBytes = uint64_t{2} << 20;
constexpr uint32_t kWindowSize = std::size(RestartBands{}.Window);

// A marker in the file's bytes: its first byte (the first 0xFF before its code), its code, and
// the byte after it; code 0 where there is none before the end.
struct MarkerAt {
  const uint8_t* Start;
  int32_t Code;
  const uint8_t* After;
};

// The first marker at or after p, passing entropy-coded data and its stuffed zeros.
MarkerAt NextMarker(const uint8_t* p, const uint8_t* end) {
  while (p < end) {
    p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<size_t>(end - p)));
    if (p == nullptr) break;
    const uint8_t* code = p + 1;
    while (code < end && *code == 0xFF) code++;
    if (code == end) break;
    if (*code != 0) return {p, *code, code + 1};
    p = code + 1;
  }
  return {end, 0, end};
}

int32_t RstCode(uint64_t interval) {
  return MarkerRst0 + static_cast<int32_t>(interval & 7);
}

BandBytes& BytesOf(RestartBands& bands, uint32_t band) {
  return bands.Window[band % kWindowSize];
}

const BandBytes& BytesOf(const RestartBands& bands, uint32_t band) {
  return bands.Window[band % kWindowSize];
}

// A band's decode ends at its first message, or where its source would have to be refilled.
struct BandFailed {};

void FailBand(DecompressInfo*) {
  throw BandFailed{};
}
void FailBandMessage(DecompressInfo*, int32_t) {
  throw BandFailed{};
}
bool FailBandRefill(DecompressInfo*) {
  throw BandFailed{};
}
void FailBandSkip(DecompressInfo*, int32_t) {
  throw BandFailed{};
}
bool FailBandResync(DecompressInfo*, int32_t) {
  throw BandFailed{};
}
void TellNothing(DecompressInfo*) {}

// Hands a band's decoder the bytes from at to end, as many as one buffer holds.
void PointSource(SourceManager& source, const uint8_t* at, const uint8_t* end) {
  source.NextInputByte = at;
  source.BytesInBuffer =
      static_cast<int32_t>(std::min<ptrdiff_t>(end - at, std::numeric_limits<int32_t>::max()));
}

// The marker that ends a restart interval decoded by band, where the one-thread decode's restart
// would read it without a message: the marker the bit reader met, or the one at its next byte.
// The interval's data began at first.
MarkerAt ClosingMarker(const DecompressInfo& band, const uint8_t* first, const uint8_t* end) {
  const uint8_t* const next = band.Src->NextInputByte;
  if (band.UnreadMarker == 0) {
    const MarkerAt marker = NextMarker(next, end);
    return marker.Start == next ? marker : MarkerAt{end, 0, end};
  }
  // The bit reader has taken the marker's code and the 0xFF bytes before it.
  const uint8_t* start = next - 1;
  while (start > first && start[-1] == 0xFF) start--;
  return {start, band.UnreadMarker, next};
}

} // namespace

bool PlanRestartBands(DecompressInfo* info, uint32_t rowBlocks, RestartBands& bands) {
  const uint32_t interval = info->RestartInterval;
  const uint8_t* const end = SourceContentsEnd(info);
  if (interval == 0 || end == nullptr || !IsSequentialDecoder(info) || info->UnreadMarker != 0 ||
      HeldBits(info) != 0) {
    return false;
  }
  const uint32_t mcuRows = info->CompsInScan > 1 ? 1 : info->CurCompInfo[0]->VSampFactor;
  const uint32_t rowMcus = mcuRows * info->McusPerRow;
  if (interval % rowMcus == 0) {
    bands.BandRows = interval / rowMcus;
    bands.IntervalsPerBand = 1;
  } else if (rowMcus % interval == 0) {
    bands.BandRows = 1;
    bands.IntervalsPerBand = rowMcus / interval;
  } else {
    return false;
  }
  if (uint64_t{bands.BandRows} * rowBlocks * sizeof(Block) > kMaxBandBytes) return false;
  bands.McusPerRow = rowMcus;
  bands.Bands = (info->TotalIMcuRows - 1) / bands.BandRows;
  bands.End = end;
  bands.SearchAt = info->Src->NextInputByte;
  bands.MarkersPassed = 0;
  bands.BandsFound = 0;
  return bands.Bands >= 2;
}

uint32_t FindBands(RestartBands& bands, uint32_t end) {
  end = std::min(end, bands.Bands);
  while (bands.BandsFound < end) {
    const uint64_t before = uint64_t{bands.BandsFound} * bands.IntervalsPerBand;
    while (bands.MarkersPassed < before) {
      const MarkerAt marker = NextMarker(bands.SearchAt, bands.End);
      if (marker.Code != RstCode(bands.MarkersPassed)) return bands.BandsFound;
      bands.MarkersPassed++;
      bands.SearchAt = marker.After;
    }
    BytesOf(bands, bands.BandsFound).First = bands.SearchAt;
    bands.BandsFound++;
  }
  return bands.BandsFound;
}

bool DecodeBand(const DecompressInfo* info, RestartBands& bands, uint32_t band, Block* blocks) {
  ErrorManager errors = *info->Err;
  errors.ErrorExit = FailBand;
  errors.EmitMessage = FailBandMessage;
  errors.OutputMessage = TellNothing;
  SourceManager source = *info->Src;
  source.FillInputBuffer = FailBandRefill;
  source.SkipInputData = FailBandSkip;
  source.ResyncToRestart = FailBandResync;
  SequentialDecoderCopy decoder;
  DecompressInfo copy = *info;
  copy.Err = &errors;
  copy.Src = &source;
  copy.Entropy = CopySequentialDecoder(info, decoder);

  BandBytes& bytes = BytesOf(bands, band);
  const uint8_t* at = bytes.First;
  const uint64_t firstInterval = uint64_t{band} * bands.IntervalsPerBand;
  const uint32_t mcus = info->RestartInterval;
  const auto blocksInMcu = static_cast<size_t>(info->BlocksInMcu);
  try {
    for (uint32_t i = 0; i < bands.IntervalsPerBand; i++) {
      PointSource(source, at, bands.End);
      copy.UnreadMarker = 0;
      StartRestartInterval(&copy);
      for (uint32_t m = 0; m < mcus; m++, blocks += blocksInMcu) {
        BlockRow pointers[kMaxBlocksInMcu];
        for (size_t b = 0; b < blocksInMcu; b++) pointers[b] = blocks + b;
        copy.Entropy->DecodeMcu(&copy, pointers);
      }
      // The one-thread decode's restart counts the buffer's whole bytes as discarded.
      if (HeldBits(&copy) >= 8) return false;
      const MarkerAt closing = ClosingMarker(copy, at, bands.End);
      if (closing.Code != RstCode(firstInterval + i)) return false;
      bytes.Closing = closing.Start;
      at = closing.After;
    }
  } catch (...) {
    // Whatever ended the band, the one-thread decode meets it again and reports it.
    return false;
  }
  return true;
}

void ReplayRowRestarts(DecompressInfo* info, const RestartBands& bands, uint32_t row) {
  const uint64_t interval = info->RestartInterval;
  const uint64_t first = uint64_t{row} * bands.McusPerRow;
  const uint64_t end = first + bands.McusPerRow;
  // The restart before interval j (j >= 1) reads RSTn with n = (j - 1) mod 8.
  for (uint64_t j = std::max<uint64_t>(1, (first + interval - 1) / interval); j * interval < end;
       j++) {
    ReportTrace(info, 3, TrcRst, static_cast<int32_t>((j - 1) & 7));
  }
}

void ResumeAtBand(DecompressInfo* info, const RestartBands& bands, uint32_t band) {
  if (band == 0) return; // nothing has been decoded: the scan starts as it would
  MoveSourceTo(info, BytesOf(bands, band - 1).Closing);
  info->UnreadMarker = 0;
  AwaitRestart(info);
  info->Marker->NextRestartNum =
      static_cast<int32_t>((uint64_t{band} * bands.IntervalsPerBand - 1) & 7);
}

} // namespace vindral
