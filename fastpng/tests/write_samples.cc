// Writes each test image as NAME.png (our encoder) and NAME.rgb (the raw pixels)
// into a folder, plus index.txt with "NAME WIDTH HEIGHT" lines.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fastpng/fpng.h"
#include "fastpng/tests/test_images.h"

namespace {

bool writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  std::ofstream index(folder / "index.txt");
  fpng::fpng_init();
  for (const auto& image : fpng::tests::TestImages()) {
    std::vector<std::uint8_t> png;
    if (!fpng::fpng_encode_image_to_memory(image.rgb.data(), image.width, image.height, 3, png) ||
        !writeFile(folder / (image.name + ".png"), png) ||
        !writeFile(folder / (image.name + ".rgb"), image.rgb)) {
      std::fprintf(stderr, "failed on %s\n", image.name.c_str());
      return 1;
    }
    index << image.name << ' ' << image.width << ' ' << image.height << '\n';
  }
  return index ? 0 : 1;
}
