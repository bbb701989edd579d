/*
 * Binds each launcher option, by name, help text and an environment variable name where one is
 * given, to a field of WrapperOptions, so that parsing fills the struct directly.
 */
#include "zov/wrapper_options.h"

#include "zov/option_parser.h"

namespace zov {

// Adjacent literals join into one string; only the line breaks between its sentences separate
// them.
const char kUsageText[] =
    "(Zovwrap) is a wrapper layer for use in AppImages.\n"
    "  It allows self-updates and the running of non-default targets (such as install scripts) "
    "from within a single AppImage.\n"
    "  Note that the options/arguments in this help message ONLY apply to the wrapper layer.\n"
    "  All other options are passed through to the target application.";

void DeclareWrapperOptions(OptionParser& parser, WrapperOptions& o) {
  parser.AddFlag("zov-update", "Update and exit", "", &o.Update);
  // An automatic update can also come from ZOV_AUTO_UPDATE, unlike the plain update flag, which
  // has an empty name there.
  parser.AddFlag("zov-auto-update", "Update and run main app from new version", "ZOV_AUTO_UPDATE",
                 &o.AutoUpdate);
  parser.AddFlag("zov-use-zsync", "Use zSync for update (slow, but bandwidth efficient)", "",
                 &o.UseZSync);
  parser.AddText("zov-update-url", "Force ZSync (source) URL", "ZOV_UPDATE_URL", &o.UpdateURL);
  // The destination defaults through APPIMAGE, the variable named alongside this option.
  parser.AddText("zov-update-file", "Force local AppImage (destination) file path for update",
                 "APPIMAGE", &o.UpdateFile);
  parser.AddText("zov-target", "Run internal tool/script (instead of main application)",
                 "ZOV_TARGET", &o.Target);
  // This binds only its own field; nothing here sets Target from it.
  parser.AddFlag("zov-install", "Shortcut for --zov-target=zov.d/install", "", &o.Install);
  parser.AddFlag("zov-post-update",
                 "Run post-update tool/script at zov.d/postupdate (runs automatically after "
                 "updates)",
                 "ZOV_POST_UPDATE", &o.PostUpdate);
  parser.AddFlag("zov-help", "Show this help message", "", &o.Help);
}

}  // namespace zov
