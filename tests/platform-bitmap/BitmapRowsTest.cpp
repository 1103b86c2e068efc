// The widening of 24-bit rows to 32 bits: every form gives blue, green, red and a 0 byte per
// pixel, into other memory and into the row's own memory where it stands.
#include "base/BitmapRows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vindral {

namespace {

struct Form {
  std::string name;          // how the test names it
  WidenRowFunction function; // the form
};

std::vector<Form> Forms() {
  std::vector<Form> forms = {{"Portable", WidenRow24Portable}};
  if (WidenRowFunction vector = WidenRow24Vector()) forms.push_back({"Vector", vector});
  return forms;
}

// The bytes of `count` pixels of arbitrary colours.
std::vector<uint8_t> Pixels(int64_t count) {
  std::vector<uint8_t> bytes(size_t(3 * count));
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + i / 3 * 11 + 5);
  return bytes;
}

// What the widening must give: each pixel's three bytes, then a 0.
std::vector<uint8_t> Widened(const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < pixels.size(); i += 3) {
    out.insert(out.end(), pixels.begin() + long(i), pixels.begin() + long(i) + 3);
    out.push_back(0);
  }
  return out;
}

TEST(WidenRow24, EveryFormGivesEachPixelItsBytesAndAZeroIntoOtherMemory) {
  for (const Form& form : Forms()) {
    for (int64_t count : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1001}) {
      SCOPED_TRACE(form.name + ", " + std::to_string(count) + " pixels");
      const std::vector<uint8_t> pixels = Pixels(count);
      std::vector<uint8_t> out(size_t(4 * count) + 8, 0xEE);
      form.function(pixels.data(), out.data(), count);
      const std::vector<uint8_t> expected = Widened(pixels);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
      // Nothing past the row is written.
      for (size_t i = size_t(4 * count); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
    }
  }
}

TEST(WidenRow24, EveryFormWidensARowWhereItStands) {
  // The 32-bit row starts where the 24-bit one does, or some bytes after it (a BMP file's rows
  // behind its headers lie that way); the block is exactly as long as the wider row needs.
  for (const Form& form : Forms()) {
    for (int64_t count : {1, 2, 5, 8, 13, 64, 333}) {
      for (size_t shift : {size_t(0), size_t(1), size_t(3), size_t(54)}) {
        SCOPED_TRACE(form.name + ", " + std::to_string(count) + " pixels, " +
                     std::to_string(shift) + " bytes on");
        const std::vector<uint8_t> pixels = Pixels(count);
        std::vector<uint8_t> block(shift + size_t(4 * count));
        std::memcpy(block.data(), pixels.data(), pixels.size());
        form.function(block.data(), block.data() + shift, count);
        const std::vector<uint8_t> expected = Widened(pixels);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.begin() + long(shift)));
      }
    }
  }
}

TEST(WidenRow24, TheBitmapUsesTheVectorFormWhereThereIsOne) {
  EXPECT_EQ(WidenRow24(), WidenRow24Vector() ? WidenRow24Vector() : WidenRow24Portable);
}

} // namespace

} // namespace vindral
