#pragma once
// Restart-marker bands: the restart intervals of a single-pass sequential scan decoded at once by
// the decode threads' team, where every byte of the file lies in memory and the intervals fall on
// iMCU rows (an interval of whole rows, or a row of whole intervals). A band is the MCUs of whole
// intervals that fill whole iMCU rows; each is decoded by a decoder of its own (bit reader, DC
// predictions, source over the file's bytes) from the first byte after the RST marker before it.
//
// A band is used only where it decoded cleanly: no message of any kind, every interval's data
// ending exactly at the RST marker of the expected number, with fewer than eight bits left over
// and no byte between. Those are the conditions under which the one-thread decode passes the
// same intervals with no message but the trace of each restart, which the calling thread gives
// where the one-thread decode gives it. From the first band that did not decode cleanly on, and
// for the scan's last iMCU row, the scan goes the one-thread way: the image's decoder, marker
// reader and source are set where the one-thread decode stands at that band's start, before the
// restart marker, so that every message of a damaged file is its own.

#include "JdThreads.h"

#include <cstdint>

namespace vindral {

// Bands of one wave, decoded together: two for each helper, at most.
constexpr uint32_t kMaxWaveBands = 2 * kMaxDecodeThreads;

// Where a band's data begins and ends in the file's bytes.
struct BandBytes {
  const uint8_t* First;   // the band's first byte, after the RST marker before it
  const uint8_t* Closing; // the first byte of the marker that ends it, once decoded cleanly
};

// The bands of a scan, kept by the coefficient controller.
struct RestartBands {
  uint32_t BandRows;         // iMCU rows of a band
  uint32_t IntervalsPerBand; // restart intervals of a band
  uint32_t McusPerRow;       // MCUs of one iMCU row
  uint32_t Bands;            // bands of the scan, its last iMCU row left out
  const uint8_t* End;        // the end of the file's bytes
  // The search for the bands' first bytes: where it goes on, the RST markers passed so far.
  const uint8_t* SearchAt;
  uint64_t MarkersPassed;
  uint32_t BandsFound;                 // bands whose first byte is known
  BandBytes Window[2 * kMaxWaveBands]; // by band, modulo its size: the latest bands' bytes
};

// Whether bands can serve the scan whose data info's source is about to read, in single-pass
// mode, with iMCU rows of rowBlocks blocks; sets bands up for it.
bool PlanRestartBands(DecompressInfo* info, uint32_t rowBlocks, RestartBands& bands);

// Finds the first bytes of the bands up to end (exclusive) where the RST markers run on in
// their expected order; returns the bands found, all of them before end where the markers allow.
uint32_t FindBands(RestartBands& bands, uint32_t end);

// Decodes band (one found) into blocks, its MCUs' blocks in decoding order, zeroed beforehand;
// true, with the band's closing marker noted, where it decoded cleanly. Runs on any thread of
// the team; info is only read.
bool DecodeBand(const DecompressInfo* info, RestartBands& bands, uint32_t band, Block* blocks);

// Calling thread, at iMCU row row of a band used: the traces the one-thread decode gives for the
// restarts of that row's MCUs.
void ReplayRowRestarts(DecompressInfo* info, const RestartBands& bands, uint32_t row);

// Sets info's decoder, marker reader and source where the one-thread decode stands at band's
// start, every band before it used: the next MCU reads the RST marker that opens the band.
void ResumeAtBand(DecompressInfo* info, const RestartBands& bands, uint32_t band);

} // namespace vindral
