// A program with names of its own that the decoder's internals also use: with the public header
// included and its namespace opened, each name still means the program's, so it builds only if
// the header declares none of them at namespace scope.

#include <vindral/jpeg.h>

#include <cstdio>

struct Block {
  int Coefficients[64];
};
using Sample = unsigned short;
enum class ColorSpace { Linear, Srgb };
struct DecompressInfo {
  int Width;
};
// Those of the header facts, which vindral::Info mirrors in names of its own.
enum class SegmentFound { Missing, There };
struct PanoramaXmp {
  int Fields;
};

using namespace vindral;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const Block block{};
  const Sample sample = 70000 % 65536;
  const ColorSpace space = ColorSpace::Srgb;
  const DecompressInfo own{3};
  const SegmentFound found = SegmentFound::There;
  const PanoramaXmp xmp{7};
  const Image image = DecodeFile(argv[1]);
  std::printf("%d %u %d %d %d %d %u\n", block.Coefficients[0], unsigned(sample), int(space),
              own.Width, int(found), xmp.Fields, image.Width);
  return 0;
}
