#include "depthwell/robot_service.h"

namespace {

void addCamera(tamo::robot::v1::ResourceNamesResponse* response, const char* name) {
  tamo::common::v1::ResourceName* resource = response->add_resources();
  resource->set_namespace_("kov");
  resource->set_type("component");
  resource->set_subtype("camera");
  resource->set_name(name);
}

}  // namespace

// Both streams are listed even when one is disabled; GetImage then refuses that one.
grpc::Status RobotServiceImpl::ResourceNames(grpc::ServerContext*,
                                             const tamo::robot::v1::ResourceNamesRequest*,
                                             tamo::robot::v1::ResourceNamesResponse* response) {
  addCamera(response, "color");
  addCamera(response, "depth");
  return grpc::Status::OK;
}
