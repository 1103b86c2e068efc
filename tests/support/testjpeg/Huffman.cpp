/*
 * Takes symbol statistics to a Huffman table and a table to the bit codes a scan writes.
 * BuildOptimalTable merges counts into code sizes, tallies the sizes, squeezes them to 16 bits and
 * lists the symbols by size. AssignCodes goes the other way, expanding the per-length counts into
 * one length per symbol and numbering the codes upwards. The typical tables are constants in the
 * same counts-and-symbols form, so either source can feed AssignCodes.
 */
#include "testjpeg/Huffman.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace vindral {

namespace testjpeg {

namespace {

// Longest code a table of 256 symbols plus the reserved one can get before limiting.
constexpr int MaxUnlimitedLength = 257;

// Index of the reserved symbol that keeps the all-ones code unused (T.81 K.2).
constexpr int ReservedSymbol = 256;

// The list of code lengths in code order (T.81 C.1, Figure C.1).
std::vector<int> CodeLengths(const HuffmanTable& table) {
  std::vector<int> lengths;
  for (int length = 1; length <= 16; ++length)
    lengths.insert(lengths.end(), table.Counts[length - 1], length);
  return lengths;
}

// Smallest nonzero count, ties going to the larger symbol; -1 when there is none (Figure K.1).
int LeastFrequent(const std::array<uint64_t, 257>& freq, int except) {
  // Passing -1 as `except` excludes no symbol, since the indices start at 0.
  int found = -1;
  for (int v = 0; v <= ReservedSymbol; ++v)
    if (v != except && freq[v] != 0 && (found < 0 || freq[v] <= freq[found])) found = v;
  return found;
}

// Code size of every symbol from unlimited Huffman merging (T.81 K.2, Figure K.1).
std::array<int, 257> UnlimitedCodeSizes(std::array<uint64_t, 257> freq) {
  // `others` links the symbols of each merged subtree into a chain, with -1 marking the end. The
  // subtree's total count stays at the chain's head, and its other members have count 0, so
  // LeastFrequent sees one entry per subtree.
  std::array<int, 257> codeSize{};
  std::array<int, 257> others;
  others.fill(-1);
  for (;;) {
    int v1 = LeastFrequent(freq, -1);
    int v2 = LeastFrequent(freq, v1);
    if (v2 < 0) break;
    // The counts have to move before the walks below, which leave v1 and v2 at the tails of their
    // chains. With counts 5 for symbol 0, 2 for symbol 1 and 1 for the reserved one, the first
    // round joins 256 and 1 (sum 3), the second adds 0, giving sizes 2, 2 and 1.
    freq[v1] += freq[v2];
    freq[v2] = 0;
    for (++codeSize[v1]; others[v1] >= 0; ++codeSize[v1]) v1 = others[v1];
    others[v1] = v2;
    for (++codeSize[v2]; others[v2] >= 0; ++codeSize[v2]) v2 = others[v2];
  }
  return codeSize;
}

// Moves codes longer than 16 bits up the tree and drops the reserved code (T.81 K.2, Figure K.3).
void LimitCodeLengths(std::array<int, MaxUnlimitedLength + 1>& bits) {
  // Longest codes come in pairs in a full tree. One of the pair takes over their shared prefix at
  // i - 1; the other joins a shorter code of length j, which splits into two of length j + 1. With
  // i = 17 and j = 15, bits[17] loses 2, bits[16] gains 3 and bits[15] loses 1, so the number of
  // codes and the code space used both stay the same.
  for (int i = MaxUnlimitedLength; i > 16; --i) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      bits[i - 1] += 1;
      bits[j + 1] += 2;
      bits[j] -= 1;
    }
  }
  // The reserved code is taken from the longest length left, where canonical numbering would put
  // the all-ones code. The search relies on at least one nonzero entry.
  int i = 16;
  while (bits[i] == 0) --i;
  bits[i] -= 1;
}

HuffmanTable MakeTable(std::array<uint8_t, 16> counts, std::vector<uint8_t> symbols) {
  HuffmanTable table;
  table.Counts = counts;
  table.Symbols = std::move(symbols);
  return table;
}

} // namespace

HuffmanCodes AssignCodes(const HuffmanTable& table) {
  std::vector<int> lengths = CodeLengths(table);
  // Surplus symbols are accepted and get no code; only a shortage would make the loop below read
  // past the end.
  if (lengths.size() > table.Symbols.size())
    throw std::invalid_argument("Huffman counts name " + std::to_string(lengths.size()) +
                                " symbols, the table holds " +
                                std::to_string(table.Symbols.size()));
  HuffmanCodes codes{};
  uint32_t code = 0;
  int length = lengths.empty() ? 0 : lengths[0];
  for (size_t k = 0; k < lengths.size(); ++k) {
    // Going to a longer length appends zero bits to the next free code. Lengths 2, 3, 3 give 00,
    // 010, 011.
    while (lengths[k] > length) {
      code <<= 1;
      ++length;
    }
    // Three codes of length 1 would be 0, 1 and 2, and 2 no longer fits in one bit.
    if (code >= (uint32_t{1} << length))
      throw std::invalid_argument("Huffman counts do not form a prefix code");
    HuffmanCode& entry = codes[table.Symbols[k]];
    if (entry.Length != 0)
      throw std::invalid_argument("Huffman symbol " + std::to_string(table.Symbols[k]) +
                                  " occurs twice");
    entry.Code = code++;
    entry.Length = length;
  }
  return codes;
}

HuffmanTable BuildOptimalTable(const SymbolCounts& counts) {
  std::array<uint64_t, 257> freq{};
  std::copy(counts.begin(), counts.end(), freq.begin());
  // Without this check only the reserved symbol would remain, no merge would happen, and
  // LimitCodeLengths would find no code to drop. One used symbol is enough: it and the reserved
  // one get size 1, and after the drop a single 1-bit code is left.
  if (std::all_of(counts.begin(), counts.end(), [](uint64_t c) { return c == 0; }))
    throw std::invalid_argument("no symbol to build a Huffman table for");
  freq[ReservedSymbol] = 1;
  std::array<int, 257> codeSize = UnlimitedCodeSizes(freq);

  // Figure K.2: how many codes of each size.
  std::array<int, MaxUnlimitedLength + 1> bits{};
  for (int v = 0; v <= ReservedSymbol; ++v)
    if (codeSize[v] != 0) ++bits[codeSize[v]];
  LimitCodeLengths(bits);

  // Figure K.4: symbols sorted by code size, then by value.
  HuffmanTable table;
  // The sizes from before limiting serve only to order the symbols; the final lengths come from
  // `bits`. That is why the loop runs past 16, and why leaving out the reserved symbol matches the
  // one code dropped.
  for (int size = 1; size <= MaxUnlimitedLength; ++size)
    for (int v = 0; v < ReservedSymbol; ++v)
      if (codeSize[v] == size) table.Symbols.push_back(static_cast<uint8_t>(v));
  for (int length = 1; length <= 16; ++length)
    table.Counts[length - 1] = static_cast<uint8_t>(bits[length]);
  return table;
}

// Covers categories 0 to 11, so a DC difference of 12 or more bits has no code here.
HuffmanTable TypicalDcLuminanceTable() {
  return MakeTable({0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
}

HuffmanTable TypicalDcChrominanceTable() {
  return MakeTable({0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
}

// The 162 symbols are 0x00, 0xF0 and each run 0..15 paired with each size 1..10. End-of-band
// symbols 0x10 to 0xE0 are absent, so a progressive AC scan that joins two or more blocks into a
// run needs another table.
HuffmanTable TypicalAcLuminanceTable() {
  return MakeTable(
      {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D},
      {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
       0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52,
       0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25,
       0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45,
       0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64,
       0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
       0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
       0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6,
       0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3,
       0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,
       0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA});
}

HuffmanTable TypicalAcChrominanceTable() {
  return MakeTable(
      {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
      {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
       0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33,
       0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18,
       0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44,
       0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63,
       0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A,
       0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
       0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4,
       0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA,
       0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
       0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA});
}

HuffmanSlots TypicalTables() {
  HuffmanSlots slots;
  slots.Dc[0] = TypicalDcLuminanceTable();
  slots.Ac[0] = TypicalAcLuminanceTable();
  for (int slot = 1; slot < 4; ++slot) {
    slots.Dc[slot] = TypicalDcChrominanceTable();
    slots.Ac[slot] = TypicalAcChrominanceTable();
  }
  return slots;
}

} // namespace testjpeg

} // namespace vindral
