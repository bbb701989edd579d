#pragma once

#include <grpcpp/grpcpp.h>

#include "robot/v1/robot.grpc.pb.h"

// The robot interface of the camera server: lists the two camera resources. Every other
// method keeps the generated default (UNIMPLEMENTED). Stateless; safe on any number of
// request threads at once.
class RobotServiceImpl final : public tamo::robot::v1::RobotService::Service {
 public:
  grpc::Status ResourceNames(grpc::ServerContext* context,
                             const tamo::robot::v1::ResourceNamesRequest* request,
                             tamo::robot::v1::ResourceNamesResponse* response) override;
};
