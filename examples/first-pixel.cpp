// Decodes a JPEG file with Vindral's decoder and prints its size and its top-left pixel:
//   first-pixel photo.jpg   ->   photo.jpg: 4000 x 2000, RGB, first pixel 81 112 164

#include <vindral/jpeg.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: first-pixel FILE.jpg\n");
    return 2;
  }
  try {
    const vindral::Image image = vindral::DecodeFile(argv[1]);
    const uint8_t* pixel = image.Row(0);
    std::printf("%s: %u x %u, %s, first pixel", argv[1], image.Width, image.Height,
                image.Channels == 1 ? "grey" : "RGB");
    for (int c = 0; c < image.Channels; c++) std::printf(" %d", pixel[c]);
    std::printf("\n");
  } catch (const vindral::DecodeError& error) {
    std::fprintf(stderr, "first-pixel: %s: %s\n", argv[1], error.what());
    return 1;
  }
  return 0;
}
