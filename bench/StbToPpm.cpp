// stb_to_ppm IN.jpg OUT.ppm: stb_image's decode of a JPEG file written as a binary PPM, the
// independent decoder's whole-process figure beside vindral-decode's (scripts/bench times both).

#include <stb/stb_image.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: stb_to_ppm IN.jpg OUT.ppm\n");
    return 2;
  }
  int width, height, channels;
  stbi_uc* pixels = stbi_load(argv[1], &width, &height, &channels, 3);
  if (pixels == nullptr) {
    std::fprintf(stderr, "stb_to_ppm: %s: %s\n", argv[1], stbi_failure_reason());
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  const size_t bytes = static_cast<size_t>(width) * height * 3;
  const bool written = out != nullptr && std::fprintf(out, "P6\n%d %d\n255\n", width, height) > 0 &&
                       std::fwrite(pixels, 1, bytes, out) == bytes;
  stbi_image_free(pixels);
  if (out == nullptr || std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "stb_to_ppm: %s: cannot be written\n", argv[2]);
    return 1;
  }
  return 0;
}
