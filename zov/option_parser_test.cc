/*
 * Tests OptionParser through the launcher's real option declarations. Each case builds a fresh
 * parser bound to a new WrapperOptions and supplies the environment from a map, so results never
 * depend on the process environment. The cases cover pass-through order, text values and quoting,
 * flag rules, exact error texts, precedence between the command line and the variables, and
 * ProgramName.
 */
#include "zov/option_parser.h"

#include <gtest/gtest.h>

#include <map>

#include "zov/wrapper_options.h"

namespace zov {
namespace {

// Holds the bound options and what Parse returned, so a test can check both.
struct Outcome {
  WrapperOptions options;
  base::Result<std::vector<std::string>> rest;
};

Outcome parseWith(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  // Both members start default-constructed; the parser writes options, and Parse's return fills
  // rest.
  Outcome o{{}, {}};
  OptionParser parser("zov", kUsageText, "Application Options");
  DeclareWrapperOptions(parser, o.options);
  // Stands in for the environment: a name absent from the map is unset, while an entry with an
  // empty value is set but empty.
  o.rest = parser.Parse(args, [&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  return o;
}

using Args = std::vector<std::string>;

// With no arguments and no variables, every option keeps its default: flags false, text empty.
TEST(OptionParser, NothingGivenLeavesEverythingEmpty) {
  Outcome o = parseWith({});
  ASSERT_TRUE(o.rest);
  EXPECT_TRUE(o.rest->empty());
  const WrapperOptions& w = o.options;
  EXPECT_FALSE(w.Update || w.AutoUpdate || w.UseZSync || w.Install || w.PostUpdate || w.Help);
  EXPECT_EQ(w.UpdateURL + w.UpdateFile + w.Target, "");
}

TEST(OptionParser, TakesOwnOptionsAndPassesTheRestInOrder) {
  // "--" is passed through but does not stop option parsing: the --zov-target after it is still
  // taken.
  Outcome o = parseWith({"a", "--zov-update", "b", "--", "--zov-target=x", "c"});
  ASSERT_TRUE(o.rest);
  EXPECT_EQ(*o.rest, (Args{"a", "b", "--", "c"}));
  EXPECT_TRUE(o.options.Update);
  EXPECT_EQ(o.options.Target, "x");
}

TEST(OptionParser, UnknownFormsPassThroughUnchanged) {
  // Each entry is a short form, an unknown or misspelled name, a case variant, or not an option
  // form at all; all come back in the same order.
  Args odd{"--help", "-h", "-abc", "--zov-updat", "--ZOV-UPDATE", "--other=1", "-", "---x", ""};
  Outcome o = parseWith(odd);
  ASSERT_TRUE(o.rest);
  EXPECT_EQ(*o.rest, odd);
  EXPECT_FALSE(o.options.Update);
}

TEST(OptionParser, TextValues) {
  struct Case {
    Args args;
    std::string target;
    Args rest;
  } cases[] = {
      {{"--zov-target", "x"}, "x", {}},
      {{"--zov-target=x=y"}, "x=y", {}},
      {{"--zov-target", "--", "a"}, "--", {"a"}},
      {{"--zov-target=", "a"}, "", {"a"}},
      {{"--zov-target=a", "--zov-target", "b"}, "b", {}},
      {{"--zov-target=\"my\\tapp\\x21\\u00e9\""}, "my\tapp!\xc3\xa9", {}},
      {{"--zov-target", "\"\""}, "", {}},
      {{"--zov-target=say\"hi\""}, "say\"hi\"", {}},  // only a leading quote starts a string
  };
  // Each case parses afresh, so a value from one case cannot leak into the next.
  for (const Case& c : cases) {
    Outcome o = parseWith(c.args);
    ASSERT_TRUE(o.rest) << c.args[0] << ": " << o.rest.error().text();
    EXPECT_EQ(o.options.Target, c.target) << c.args[0];
    EXPECT_EQ(*o.rest, c.rest) << c.args[0];
  }
}

TEST(OptionParser, FlagNeverTakesTheNextArgument) {
  // A flag never consumes a value, so "true" stays a plain word here.
  Outcome o = parseWith({"--zov-update", "true"});
  ASSERT_TRUE(o.rest);
  EXPECT_TRUE(o.options.Update);
  EXPECT_EQ(*o.rest, (Args{"true"}));
}

TEST(OptionParser, Failures) {
  struct Case {
    Args args;
    std::map<std::string, std::string> env;
    std::string error;
  } cases[] = {
      {{"--zov-update=true"}, {}, "bool flag `--zov-update' cannot have an argument"},
      {{"--zov-help="}, {}, "bool flag `--zov-help' cannot have an argument"},
      {{"a", "--zov-target"}, {}, "expected argument for flag `--zov-target'"},
      {{"--zov-update-url", "--zov-update"},
       {},
       "expected argument for flag `--zov-update-url', but got option `--zov-update'"},
      {{"--zov-target", "-x"},
       {},
       "expected argument for flag `--zov-target', but got option `-x'"},
      {{"--zov-target=\"abc"},
       {},
       "invalid argument for flag `--zov-target' (expected string): invalid syntax"},
      {{"--zov-update-file", "\"a\"b\""},
       {},
       "invalid argument for flag `--zov-update-file' (expected string): invalid syntax"},
      {{"--zov-target=\"\\q\""},
       {},
       "invalid argument for flag `--zov-target' (expected string): invalid syntax"},
      {{},
       {{"ZOV_AUTO_UPDATE", "no"}},
       "invalid argument for flag `--zov-auto-update' (expected bool): parsing \"no\": invalid "
       "syntax"},
      // The last failing variable in field order is the one reported.
      {{},
       {{"ZOV_AUTO_UPDATE", "no"}, {"ZOV_POST_UPDATE", "yes"}},
       "invalid argument for flag `--zov-post-update' (expected bool): parsing \"yes\": invalid "
       "syntax"},
      // The first command-line failure ends the parse before any variable is read.
      {{"--zov-help=1", "--zov-target"},
       {{"ZOV_POST_UPDATE", "bad"}},
       "bool flag `--zov-help' cannot have an argument"},
  };
  // Every case must fail with exactly this text; nothing else from the result is checked.
  for (const Case& c : cases) {
    Outcome o = parseWith(c.args, c.env);
    ASSERT_FALSE(o.rest) << c.error;
    EXPECT_EQ(o.rest.error().text(), c.error);
  }
}

TEST(OptionParser, EnvironmentFallbacks) {
  // Expects the empty ZOV_AUTO_UPDATE to turn its flag on, the quoted URL to stay quoted, and
  // "False" to clear the flag.
  Outcome o = parseWith({}, {{"ZOV_AUTO_UPDATE", ""},
                             {"ZOV_UPDATE_URL", "\"u\""},
                             {"APPIMAGE", ""},
                             {"ZOV_TARGET", "bin/app"},
                             {"ZOV_POST_UPDATE", "False"}});
  ASSERT_TRUE(o.rest);
  EXPECT_TRUE(o.options.AutoUpdate);
  EXPECT_EQ(o.options.UpdateURL, "\"u\"");  // variables are never unquoted
  EXPECT_EQ(o.options.UpdateFile, "");
  EXPECT_EQ(o.options.Target, "bin/app");
  EXPECT_FALSE(o.options.PostUpdate);

  // Each accepted true spelling turns the flag on; the false spellings below must parse and leave
  // it off.
  for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_TRUE(parseWith({}, {{"ZOV_POST_UPDATE", word}}).options.PostUpdate) << word;
  }
  for (const char* word : {"0", "f", "F", "FALSE", "false", "False"}) {
    Outcome f = parseWith({}, {{"ZOV_POST_UPDATE", word}});
    ASSERT_TRUE(f.rest) << word;
    EXPECT_FALSE(f.options.PostUpdate) << word;
  }
}

TEST(OptionParser, CommandLineBeatsTheEnvironmentEvenWhenEmpty) {
  // An empty value given on the command line still beats the variable.
  Outcome o = parseWith({"--zov-target="}, {{"ZOV_TARGET", "bin/app"}});
  ASSERT_TRUE(o.rest);
  EXPECT_EQ(o.options.Target, "");
  // A flag given on the command line hides an invalid variable.
  Outcome f = parseWith({"--zov-auto-update"}, {{"ZOV_AUTO_UPDATE", "nonsense"}});
  ASSERT_TRUE(f.rest);
  EXPECT_TRUE(f.options.AutoUpdate);
}

TEST(OptionParser, ProgramName) {
  // Covers these forms of argument 0: absolute, bare, trailing slash, empty, and all slashes.
  std::pair<const char*, const char*> cases[] = {
      {"/some/dir/zov", "zov"},
      {"zov", "zov"},
      {"dir/zov/", "zov"},
      {"", "."},
      {"///", "/"},
      {"/", "/"},
  };
  for (auto [argv0, name] : cases) EXPECT_EQ(ProgramName(argv0), name) << argv0;
}

}  // namespace
}  // namespace zov
