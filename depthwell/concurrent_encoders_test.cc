/*
 * Checks that four threads repeatedly encoding one shared, read-only image in all five formats get
 * the same bytes as a single-threaded reference run.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "depthwell/color_png_encoder.h"
#include "depthwell/depth_png_encoder.h"
#include "depthwell/jpeg_encoder.h"
#include "depthwell/raw_encoders.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the buffer, then frees it with the matching deallocator: tjFree for the JPEG buffer, free
// for the others.
Bytes take(EncodedBuffer r, bool jpeg = false) {
  Bytes bytes(r.data, r.data + r.size);
  jpeg ? tjFree(r.data) : std::free(r.data);
  return bytes;
}

// Every format of one shared, read-only image.
std::vector<Bytes> encodeAll(const Bytes& rgb, const Bytes& depth, int w, int h) {
  // The colour PNG already returns an owned vector, so it skips take.
  return {encodeColorPNG(rgb.data(), w, h).bytes, take(encodeJPEG(rgb.data(), w, h), true),
          take(encodeColorRAW(rgb.data(), w, h)), take(encodeDepthPNG(depth.data(), w, h)),
          take(encodeDepthRAW(depth.data(), w, h))};
}

TEST(ConcurrentEncoders, ThreadsSharingOneImageGetTheSameBytesAsOneThread) {
  const int w = 96, h = 64;
  Bytes rgb(std::size_t(w) * h * 3);
  Bytes depth(std::size_t(w) * h * 2);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 / 5);
  for (std::size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<std::uint8_t>(i / 3);
  const std::vector<Bytes> expected = encodeAll(rgb, depth, w, h);

  std::vector<std::vector<Bytes>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] {
      // Each thread writes only its own slot, so only the last round is compared.
      for (int round = 0; round < 5; ++round) result = encodeAll(rgb, depth, w, h);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& result : results) EXPECT_TRUE(result == expected);
}

}  // namespace
