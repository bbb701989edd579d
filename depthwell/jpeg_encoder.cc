/*
 * Compresses packed RGB to JPEG with turbojpeg. On success it returns the library-allocated buffer
 * and its length; otherwise it reports the failure once and returns a failed result with no
 * buffer.
 */
#include "depthwell/jpeg_encoder.h"

#include <turbojpeg.h>

#include "depthwell/encode_report.h"

EncodedBuffer encodeJPEG(const std::uint8_t* pixels, std::int32_t width, std::int32_t height) {
  EncodeTimer timer;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  tjhandle compressor = tjInitCompress();
  if (compressor == nullptr) {
    reportEncodeFailure("[GetImage]  failed to init JPEG compressor");
    return {false, 0, nullptr};
  }
  const int status = tjCompress2(compressor, pixels, width, 0, height, TJPF_RGB, &jpeg, &size,
                                 TJSAMP_420, 75, TJFLAG_FASTDCT);
  // The compressor is destroyed before the status check, so it is released on both paths.
  tjDestroy(compressor);
  // A failed compression is a failure, not an empty image.
  if (status != 0) {
    tjFree(jpeg);
    reportEncodeFailure("[GetImage]  failed to encode color JPEG");
    return {false, 0, nullptr};
  }
  timer.report("[GetImage]  JPEG color encode:     ");
  return {true, size, jpeg};
}
