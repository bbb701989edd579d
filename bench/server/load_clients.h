#pragma once

// What the server benchmarks ask for and how their clients connect.

#include <grpcpp/grpcpp.h>

#include <iterator>
#include <memory>
#include <string>

#include "component/camera/v1/camera.grpc.pb.h"

namespace bench_server {

namespace camera = tamo::component::camera::v1;

struct Format {
  const char* label;
  const char* name;
  const char* mime;
};

inline constexpr Format kFormats[] = {
    {"color_raw", "color", "image/vnd.tamo.rgba"}, {"depth_raw", "depth", "image/vnd.tamo.dep"},
    {"color_jpeg", "color", "image/jpeg"},         {"color_png", "color", "image/png"},
    {"depth_png", "depth", "image/png"},
};
inline constexpr std::size_t kFormatCount = std::size(kFormats);
inline constexpr const Format& kRawColour = kFormats[0];
inline constexpr const Format& kJpeg = kFormats[2];

// Each client has a connection of its own, as separate clients would: channels with the
// same target and arguments would otherwise share one.
inline grpc::ChannelArguments ClientArguments() {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(-1);
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return args;
}

// `host`: an IPv4 address, or an IPv6 one in brackets.
inline std::shared_ptr<grpc::Channel> ChannelOf(int port, const grpc::ChannelArguments& args,
                                                const std::string& host = "127.0.0.1") {
  return grpc::CreateCustomChannel(host + ":" + std::to_string(port),
                                   grpc::InsecureChannelCredentials(), args);
}

inline std::shared_ptr<grpc::Channel> ClientChannel(int port) {
  return ChannelOf(port, ClientArguments());
}

// A client on a thin link keeps its windows small: grown by bandwidth probes, they would let
// the server put far more of an answer on the way than such a link carries in a while.
inline std::shared_ptr<grpc::Channel> ThinLinkChannel(int port) {
  grpc::ChannelArguments args = ClientArguments();
  args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  args.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, 64 * 1024);
  return ChannelOf(port, args);
}

inline camera::GetImageRequest ImageRequest(const Format& format) {
  camera::GetImageRequest request;
  request.set_name(format.name);
  request.set_mime_type(format.mime);
  return request;
}

}  // namespace bench_server
