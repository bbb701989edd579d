#pragma once

// Turn one encoder result into a GetImage answer: on success the response gets the MIME
// type and a copy of the bytes, and the encoder's buffer is released; on failure the
// response stays untouched and the status is INTERNAL with a fixed text.

#include <grpcpp/grpcpp.h>

#include <cstdint>

#include "component/camera/v1/camera.pb.h"

// `pixels`: packed 8-bit RGB, width * height * 3 bytes.
grpc::Status encodeColorPNGToResponse(tamo::component::camera::v1::GetImageResponse* response,
                                      const std::uint8_t* pixels, std::int32_t width,
                                      std::int32_t height);
grpc::Status encodeJPEGToResponse(tamo::component::camera::v1::GetImageResponse* response,
                                  const std::uint8_t* pixels, std::int32_t width,
                                  std::int32_t height);
grpc::Status encodeColorRAWToResponse(tamo::component::camera::v1::GetImageResponse* response,
                                      const std::uint8_t* pixels, std::uint32_t width,
                                      std::uint32_t height);

// `samples`: the depth image's first sample, native-endian 16-bit, width * height of them.
grpc::Status encodeDepthPNGToResponse(tamo::component::camera::v1::GetImageResponse* response,
                                      const std::uint8_t* samples, std::uint32_t width,
                                      std::uint32_t height);
grpc::Status encodeDepthRAWToResponse(tamo::component::camera::v1::GetImageResponse* response,
                                      const std::uint8_t* samples, std::uint32_t width,
                                      std::uint32_t height);
