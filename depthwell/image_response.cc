/*
 * Each helper runs one encoder and turns its result into a GetImage reply, choosing the MIME type
 * and the INTERNAL error text for that encoder. The encoders that return a raw pointer go through
 * fillResponse along with their matching release function. A turbojpeg result is therefore handed
 * back through tjFree, and the other pointer results through free. The colour PNG encoder returns
 * a vector that owns its bytes, so its result is copied in directly and needs no release.
 */
#include "depthwell/image_response.h"

#include <turbojpeg.h>

#include <cstdlib>
#include <memory>

#include "depthwell/color_png_encoder.h"
#include "depthwell/depth_png_encoder.h"
#include "depthwell/jpeg_encoder.h"
#include "depthwell/raw_encoders.h"

using tamo::component::camera::v1::GetImageResponse;

namespace {

using Release = void (*)(std::uint8_t*);

void releaseWithFree(std::uint8_t* data) { std::free(data); }
void releaseWithTjFree(std::uint8_t* data) { tjFree(data); }

// The encoder's buffer is released on every path, also when copying it throws.
grpc::Status fillResponse(GetImageResponse* response, const EncodedBuffer& encoded, Release release,
                          const char* mimeType, const char* failure) {
  // Ownership is taken before the ok check because a failed encoder may still hand back a partly
  // filled buffer; unique_ptr calls the release function only when the pointer is non-null, so a
  // null result is also fine.
  std::unique_ptr<std::uint8_t, Release> owned(encoded.data, release);
  if (!encoded.ok) return grpc::Status(grpc::StatusCode::INTERNAL, failure);
  response->set_mime_type(mimeType);
  // set_image copies encoded.size bytes, and the encoder's buffer is released afterwards when
  // owned goes out of scope.
  response->set_image(reinterpret_cast<const char*>(owned.get()), encoded.size);
  return grpc::Status::OK;
}

}  // namespace

grpc::Status encodeColorPNGToResponse(GetImageResponse* response, const std::uint8_t* pixels,
                                      std::int32_t width, std::int32_t height) {
  EncodedVector encoded = encodeColorPNG(pixels, width, height);
  if (!encoded.ok) return grpc::Status(grpc::StatusCode::INTERNAL, "failed to encode color PNG");
  response->set_mime_type("image/png");
  response->set_image(reinterpret_cast<const char*>(encoded.bytes.data()), encoded.bytes.size());
  return grpc::Status::OK;
}

grpc::Status encodeJPEGToResponse(GetImageResponse* response, const std::uint8_t* pixels,
                                  std::int32_t width, std::int32_t height) {
  return fillResponse(response, encodeJPEG(pixels, width, height), releaseWithTjFree, "image/jpeg",
                      "failed to encode color JPEG");
}

grpc::Status encodeColorRAWToResponse(GetImageResponse* response, const std::uint8_t* pixels,
                                      std::uint32_t width, std::uint32_t height) {
  return fillResponse(response, encodeColorRAW(pixels, width, height), releaseWithFree,
                      "image/vnd.tamo.rgba", "failed to encode color RAW");
}

grpc::Status encodeDepthPNGToResponse(GetImageResponse* response, const std::uint8_t* samples,
                                      std::uint32_t width, std::uint32_t height) {
  return fillResponse(response, encodeDepthPNG(samples, width, height), releaseWithFree,
                      "image/png", "failed to encode depth PNG");
}

grpc::Status encodeDepthRAWToResponse(GetImageResponse* response, const std::uint8_t* samples,
                                      std::uint32_t width, std::uint32_t height) {
  return fillResponse(response,
                      encodeDepthRAW(samples, std::uint64_t{width}, std::uint64_t{height}),
                      releaseWithFree, "image/vnd.tamo.dep", "failed to encode depth RAW");
}
