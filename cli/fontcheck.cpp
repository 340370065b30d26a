#include "cli/fontcheck.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "report/qzrtf.h"

extern char** environ;

namespace qz::cli {

namespace {

// The Debian package with a font of the same measures, for the fonts Word documents use most.
const char* MetricPackage(const std::string& family) {
  const String f = UpperCase(Utf8ToString(family));
  if (f == u"ARIAL" || f == u"TIMES NEW ROMAN" || f == u"COURIER NEW" || f == u"HELVETICA" || f == u"TIMES")
    return "fonts-liberation2";
  if (f == u"CALIBRI") return "fonts-crosextra-carlito";
  if (f == u"CAMBRIA") return "fonts-crosextra-caladea";
  return nullptr;
}

}  // namespace

std::string MatchedFontFamily(const std::string& family) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "fc-match", format = "-f", pattern = "%{family}", name = family;
  char* argv[] = {program.data(), format.data(), pattern.data(), name.data(), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, "fc-match", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(out[0]);
  if (rc != 0) return "";
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  // Several families may come, comma separated: the first is the one drawn.
  if (const size_t comma = text.find(','); comma != std::string::npos) text.resize(comma);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

void WarnMissingFonts(TQzRTF& report) {
  TQzTemplateInfo info;
  try {
    info = report.Inspect();
  } catch (const std::exception&) {
    return;  // the report was made; a template that cannot be read again says nothing of fonts
  }
  if (info.Fonts.empty()) return;
  // What fontconfig gives for a family nobody has: the font drawn for any that is missing.
  const std::string fallback = MatchedFontFamily("qzrtf no such font family");
  if (fallback.empty()) return;
  for (const String& font : info.Fonts) {
    const std::string name = StringToUtf8(font);
    const std::string matched = MatchedFontFamily(name);
    if (matched.empty() || SameText(Utf8ToString(matched), font) || matched != fallback) continue;
    std::string text = "qzrtf: warning: no installed font matches " + name +
                       ", which the template names; LibreOffice draws it with " + matched +
                       ", so lines may break otherwise than in the template";
    if (const char* package = MetricPackage(name))
      text += std::string(" (the Debian package ") + package + " has a font of its measures)";
    std::fputs((text + "\n").c_str(), stderr);
  }
}

}  // namespace qz::cli
