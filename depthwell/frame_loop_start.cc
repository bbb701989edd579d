/*
 * Launches frameLoop on its own thread and blocks the caller until the loop's first publication,
 * or until the optional timeout runs out. A progress line is printed around the wait.
 */
#include "depthwell/frame_loop_start.h"

#include <future>
#include <iostream>
#include <memory>

#include "depthwell/frame_loop.h"

StartedFrameLoop startFrameLoop(const rs2::pipeline& pipeline, AtomicFrameSet& frames,
                                DeviceProperties& props, float depthScale,
                                std::optional<std::chrono::milliseconds> timeout) {
  // Shared with the thread: after a timed-out wait the loop may still fulfil it later.
  auto ready = std::make_shared<std::promise<void>>();
  std::future<void> published = ready->get_future();
  // Captures a copy of the pipeline handle and of the promise's shared_ptr. frames and props are
  // captured by reference and must outlive the thread.
  std::thread thread([pipeline, &frames, ready, &props, depthScale]() mutable {
    frameLoop(std::move(pipeline), frames, *ready, props, depthScale);
  });

  std::cout << "waiting for camera frame loop thread to be ready..." << std::flush;
  // Without a timeout, wait_for is skipped and the wait below blocks until the first publication.
  // After a ready wait_for, that wait returns at once.
  if (timeout && published.wait_for(*timeout) != std::future_status::ready) {
    std::cout << std::endl;
    return {std::move(thread), false};
  }
  published.wait();
  std::cout << " ready!" << std::endl;
  return {std::move(thread), true};
}
