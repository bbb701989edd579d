#pragma once

// What the depthwell binary prints at start-up and after a camera comes back, as the tests
// compare it text for text.

#include <string>

namespace depthwell_test {

inline const std::string kBanner = "Depthwell\n";
inline const std::string kUsage =
    "usage: depthwell [port_number] [color_width] [color_height] [depth_width] "
    "[depth_height][--disable-depth] [--disable-color]\n";
inline const std::string kColorNote = "note: will pick any suitable color_width and color_height\n";
inline const std::string kDepthNote = "note: will pick any suitable depth_width and depth_height\n";
inline const std::string kNotes = kColorNote + kDepthNote;
inline const std::string kReady = "waiting for camera frame loop thread to be ready... ready!\n";

// What the server says once on standard error, before it listens, where it cannot read what
// clients take of their answers (qemu's user-mode emulation); nothing else it prints differs.
inline const std::string kNoProgressNote =
    "[GetImage]  what clients take of their images cannot be read here (no sock_diag, no "
    "TCP_INFO): when memory for images runs short, an image not sent within 3 s is ended, "
    "however fast its client reads\n";

// Standard error without that note.
inline std::string withoutNoProgressNote(std::string err) {
  if (const auto at = err.find(kNoProgressNote); at != std::string::npos)
    err.erase(at, kNoProgressNote.size());
  return err;
}

// The lines about a simulated camera.
inline std::string deviceInfo(const std::string& name, const std::string& serial) {
  return "found device:\nname:      " + name + "\nserial:    " + serial +
         "\nfirmware:  5.13.0.50\n"
         "port:      /sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/video4linux/video0\n"
         "usb type:  3.2\n";
}
inline const std::string kD435 = deviceInfo("Intel RealSense D435", "843112070001");
inline const std::string kD415 = deviceInfo("Intel RealSense D415", "827712070001");
inline const std::string kRgb = deviceInfo("Intel RealSense RGB Camera", "902112070001");

// The lines about a started pipeline; sizes of 0 mean the stream is disabled.
inline std::string summary(int cw, int ch, int dw, int dh) {
  std::string s = "pipeline started with:\n";
  s += "color_enabled:  " + std::string(cw ? "true" : "false") + "\n";
  if (cw)
    s += "color_width:    " + std::to_string(cw) + "\ncolor_height:   " + std::to_string(ch) + "\n";
  s += "depth_enabled:  " + std::string(dw ? "true" : "false") + "\n";
  std::string suffix = cw ? " (aligned to color)" : "";
  if (dw)
    s += "depth_width:    " + std::to_string(dw) + suffix +
         "\ndepth_height:   " + std::to_string(dh) + suffix + "\n";
  return s;
}

}  // namespace depthwell_test
