#pragma once

#include <grpcpp/grpcpp.h>

#include "component/camera/v1/camera.grpc.pb.h"
#include "depthwell/atomic_frame_set.h"
#include "depthwell/image_admission.h"
#include "depthwell/realsense_properties.h"

// The camera interface for the resources "color" and "depth": GetImage encodes the newest
// frames of the store, GetProperties answers the properties captured at start-up. The other
// methods keep the generated default (UNIMPLEMENTED).
//
// Thread-safety: any number of request threads may call both methods at once. Members are
// fixed at construction; the store is read under its own mutex only while the references
// to the newest frames are taken, never while encoding.
class CameraServiceImpl final : public tamo::component::camera::v1::CameraService::Service {
 public:
  // `frameSet` is not owned and must outlive the service; so must `admission`, under which
  // GetImage waits for its turn before it encodes, when given.
  CameraServiceImpl(RealSenseProperties cameraProperties, AtomicFrameSet* frameSet,
                    bool disableColor, bool disableDepth, ImageAdmission* admission = nullptr);

  grpc::Status GetImage(grpc::ServerContext* context,
                        const tamo::component::camera::v1::GetImageRequest* request,
                        tamo::component::camera::v1::GetImageResponse* response) override;

  grpc::Status GetProperties(grpc::ServerContext* context,
                             const tamo::component::camera::v1::GetPropertiesRequest* request,
                             tamo::component::camera::v1::GetPropertiesResponse* response) override;

 private:
  const RealSenseProperties cameraProperties;
  AtomicFrameSet* const frameSet;
  const bool disableColor;
  const bool disableDepth;
  ImageAdmission* const admission_;
};
