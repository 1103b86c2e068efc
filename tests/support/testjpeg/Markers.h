// Marker codes and the byte type of the JPEG test writer.
#pragma once

#include <cstdint>
#include <vector>

namespace vindral {

namespace testjpeg {

// A JPEG byte stream, or a piece of one.
using Bytes = std::vector<uint8_t>;

// Marker codes: the byte that follows 0xFF (ITU-T T.81 Table B.1).
namespace marker {
inline constexpr uint8_t TEM = 0x01;
inline constexpr uint8_t SOF0 = 0xC0;
inline constexpr uint8_t SOF1 = 0xC1;
inline constexpr uint8_t SOF2 = 0xC2;
inline constexpr uint8_t SOF3 = 0xC3;
inline constexpr uint8_t DHT = 0xC4;
inline constexpr uint8_t SOF5 = 0xC5;
inline constexpr uint8_t SOF6 = 0xC6;
inline constexpr uint8_t SOF7 = 0xC7;
inline constexpr uint8_t JPG = 0xC8;
inline constexpr uint8_t SOF9 = 0xC9;
inline constexpr uint8_t SOF10 = 0xCA;
inline constexpr uint8_t SOF11 = 0xCB;
inline constexpr uint8_t DAC = 0xCC;
inline constexpr uint8_t SOF13 = 0xCD;
inline constexpr uint8_t SOF14 = 0xCE;
inline constexpr uint8_t SOF15 = 0xCF;
inline constexpr uint8_t RST0 = 0xD0;
inline constexpr uint8_t RST7 = 0xD7;
inline constexpr uint8_t SOI = 0xD8;
inline constexpr uint8_t EOI = 0xD9;
inline constexpr uint8_t SOS = 0xDA;
inline constexpr uint8_t DQT = 0xDB;
inline constexpr uint8_t DNL = 0xDC;
inline constexpr uint8_t DRI = 0xDD;
inline constexpr uint8_t APP0 = 0xE0;
inline constexpr uint8_t APP14 = 0xEE;
inline constexpr uint8_t APP15 = 0xEF;
inline constexpr uint8_t COM = 0xFE;

// RSTn for n taken modulo 8.
constexpr uint8_t RST(int n) {
  return static_cast<uint8_t>(RST0 + (n & 7));
}

// APPn for n = 0..15.
constexpr uint8_t APP(int n) {
  return static_cast<uint8_t>(APP0 + (n & 15));
}

// True for the markers that stand alone, without a length field (T.81 B.1.1.3).
constexpr bool IsStandalone(uint8_t code) {
  return code == TEM || code == SOI || code == EOI || (code >= RST0 && code <= RST7);
}
} // namespace marker

} // namespace testjpeg

} // namespace vindral
