// Huffman tables of the JPEG test writer: canonical code assignment, tables built from symbol
// statistics, and the typical tables of T.81 Annex K.3.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vindral {

namespace testjpeg {

// Table classes as written in the high half of a DHT table byte.
inline constexpr int DcClass = 0;
inline constexpr int AcClass = 1;

// A Huffman table as a DHT segment carries it (T.81 B.2.4.2).
struct HuffmanTable {
  std::array<uint8_t, 16> Counts{}; // Counts[L - 1]: number of codes of length L
  std::vector<uint8_t> Symbols{};   // the symbols in code order

  bool operator==(const HuffmanTable&) const = default;
};

// The code of one symbol.
struct HuffmanCode {
  uint32_t Code = 0; // the code bits, right-aligned
  int Length = 0;    // its length in bits; 0 when the table has no code for the symbol
};

// The code of every symbol 0..255 of one table.
using HuffmanCodes = std::array<HuffmanCode, 256>;

// How often each symbol 0..255 occurs.
using SymbolCounts = std::array<uint64_t, 256>;

// Tables by slot 0..3, one set for DC and one for AC, as a scan refers to them.
struct HuffmanSlots {
  std::array<std::optional<HuffmanTable>, 4> Dc{}; // DC tables by slot
  std::array<std::optional<HuffmanTable>, 4> Ac{}; // AC tables by slot
};

// Gives every symbol of the table its canonical code (T.81 C.1, C.2 and C.3). Throws
// std::invalid_argument when the counts name more symbols than the table holds, when they do not
// form a prefix code, or when a symbol occurs twice.
HuffmanCodes AssignCodes(const HuffmanTable& table);

// Builds the table for the given statistics with code lengths of at most 16 bits and without the
// all-ones code (T.81 K.2: Figures K.1 to K.4). Symbols with count 0 get no code. Throws
// std::invalid_argument when no symbol occurs.
HuffmanTable BuildOptimalTable(const SymbolCounts& counts);

// The typical tables of T.81 Annex K.3 (Tables K.3 to K.6).
HuffmanTable TypicalDcLuminanceTable();
HuffmanTable TypicalDcChrominanceTable();
HuffmanTable TypicalAcLuminanceTable();
HuffmanTable TypicalAcChrominanceTable();

// The typical tables by slot: slot 0 holds the luminance tables, slots 1..3 the chrominance ones.
HuffmanSlots TypicalTables();

} // namespace testjpeg

} // namespace vindral
