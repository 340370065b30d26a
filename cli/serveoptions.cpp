/*
 * Turns the arguments of the serve command into a ServeOptions, throwing UsageError at the first
 * one that is malformed. ParseServeOptions walks the arguments once and passes each value to a
 * helper that checks its form and range. What depends on several options, reading the token and
 * deciding whether the address may be used without one, waits until the loop is done, so options
 * can come in any order. The help text at the end repeats the defaults in words.
 */
#include "cli/serveoptions.h"

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cli/commandline.h"

namespace qz::cli {

namespace {

// std::stoll alone is too lenient: it skips leading space, takes a sign and stops quietly at the
// first other character. The tests below refuse " 5", "+5" and "5x", and both bounds are
// inclusive.
int64_t WholeNumber(const std::string& opt, const std::string& text, int64_t min, int64_t max) {
  int64_t value = 0;
  size_t used = 0;
  try {
    value = std::stoll(text, &used, 10);
  } catch (const std::exception&) {
    // Text without a number and numbers too large for 64 bits end up here; 0 cannot match the
    // length of a text that is not empty, so they get the same message.
    used = 0;
  }
  if (text.empty() || used != text.size() || !std::isdigit(static_cast<unsigned char>(text[0])) || value < min ||
      value > max)
    throw UsageError(opt + ": '" + text + "' is not a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max));
  return value;
}

int64_t Size(const std::string& opt, const std::string& text) {
  const std::optional<int64_t> size = ParseSize(text);
  // Zero is refused because LimitResources takes a limit of 0 as no limit.
  if (!size || *size < 1) throw UsageError(opt + ": '" + text + "' is not a size (bytes, or with K, M or G: 16M)");
  return *size;
}

// "ADDR:PORT", "[IPv6]:PORT".
void SetListen(ServeOptions& o, const std::string& opt, const std::string& value) {
  // The last colon parts the port from the address, since IPv6 has colons of its own: "[::1]:8080"
  // gives "[::1]" and 8080. ":8080", without an address, is refused.
  const size_t colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0)
    throw UsageError(opt + " expects ADDR:PORT (127.0.0.1:8080, [::1]:8080), got '" + value + "'");
  std::string host = value.substr(0, colon);
  if (host.front() == '[') {
    // Fewer than three characters means "[]", with nothing between the brackets.
    if (host.size() < 3 || host.back() != ']') throw UsageError(opt + ": '" + value + "' has no closing ']'");
    // Kept without brackets, the form that inet_pton in IsLoopbackHost reads.
    host = host.substr(1, host.size() - 2);
  }
  o.host = host;
  o.port = static_cast<int>(WholeNumber(opt, value.substr(colon + 1), 0, 65535));
}

std::string ReadToken(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw UsageError("--token-file: cannot read " + file + ": " + std::strerror(errno));
  std::string token((std::istreambuf_iterator<char>(in)), {});
  // The line end that editors and `echo` leave is not part of the token.
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
  if (token.empty()) throw UsageError("--token-file: " + file + " holds no token");
  // The cast keeps bytes from 0x80 up from comparing as negative, and so as below a space, where
  // char is signed.
  for (const char c : token)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
      throw UsageError("--token-file: the token in " + file + " holds a space or a control character");
  return token;
}

}  // namespace

// Looks at the text only and resolves no names, so any name other than "localhost" counts as
// beyond this machine.
bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

ServeOptions ParseServeOptions(int argc, const char* const* argv) {
  ServeOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    std::optional<std::string> attached;
    // Splits at the first '=', so "--store=a=b" gives the value "a=b". Only names that begin with
    // "--" are split.
    if (const size_t eq = name.find('='); name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      attached = name.substr(eq + 1);
      name.resize(eq);
    }
    // Call at most once per option: without an attached value it advances the loop's own index, so
    // that the loop passes over the argument it took.
    auto value = [&]() -> std::string {
      if (attached) return *attached;
      // In "--store --workers 4" the value of --store is reported as missing instead of
      // "--workers" being taken for it. A value that does begin with "--" needs the '=' form.
      if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0)
        throw UsageError("option '" + name + "' needs a value");
      return argv[++i];
    };
    auto flag = [&] {
      if (attached) throw UsageError("option '" + name + "' takes no value");
    };
    // Returns at once: later arguments are not checked and no token file is read.
    if (name == "-h" || name == "--help") {
      o.help = true;
      return o;
    }
    // A repeated option overwrites the earlier value, so the last one counts.
    if (name == "--listen") SetListen(o, name, value());
    else if (name == "--workers") o.workers = static_cast<int>(WholeNumber(name, value(), 1, kMaxServeWorkers));
    else if (name == "--queue") o.queue = static_cast<int>(WholeNumber(name, value(), 0, 4096));
    else if (name == "--token-file") o.tokenFile = value();
    else if (name == "--max-body") o.maxBody = Size(name, value());
    else if (name == "--max-time") o.maxTimeSeconds = static_cast<int>(WholeNumber(name, value(), 1, 86400));
    else if (name == "--max-output") o.maxOutput = Size(name, value());
    else if (name == "--max-memory") o.maxMemory = Size(name, value());
    else if (name == "--assets") o.assets = value();
    else if (name == "--store") o.store = value();
    else if (name == "--worker") flag(), o.worker = true;
    else throw UsageError(name.rfind('-', 0) == 0 ? "unknown option '" + name + "'" : "unexpected argument '" + name + "'");
  }
  // Read after the loop, so only the last file named is opened.
  if (o.tokenFile) o.token = ReadToken(*o.tokenFile);
  // A worker is exempt because it does not listen; it takes its jobs from the pool over a socket.
  if (!o.worker && o.token.empty() && !IsLoopbackHost(o.host))
    throw UsageError("--listen " + o.host + ": listening beyond this machine needs --token-file");
  return o;
}

std::string ServeUsageLine() {
  return "usage: qzrtf serve [--listen ADDR:PORT] [--workers N] [--token-file FILE] [OPTIONS]   ('qzrtf serve --help')\n";
}

// Only the worker maximum comes from its constant. The defaults are plain text and must change
// along with ServeOptions, where 32M, for instance, is 32LL << 20.
std::string ServeHelpText() {
  return "usage: qzrtf serve [OPTIONS]\n"
         "\n"
         "Makes reports over HTTP: POST /render (a multipart form with the template, its data as JSON,\n"
         "pictures and the format), POST /templates to store a template, POST /render/ID to render a\n"
         "stored one, DELETE /templates/ID, GET /health and GET /metrics. Each report is made in a\n"
         "process of its own. One line per request on stderr; SIGTERM ends the service after the\n"
         "requests under way.\n"
         "\n"
         "  --listen ADDR:PORT   where to listen (default 127.0.0.1:8080; port 0: any free port,\n"
         "                       which the first line on stderr names)\n"
         "  --workers N          reports made at once (1.." + std::to_string(kMaxServeWorkers) +
         ", default: one per core)\n"
         "  --queue N            requests that wait for a worker before the service answers 503\n"
         "                       (default: 4 per worker)\n"
         "  --token-file FILE    every route but /health needs 'Authorization: Bearer TOKEN', the\n"
         "                       token being the file's first line; needed to listen beyond loopback\n"
         "  --max-body SIZE      largest request body (default 32M)\n"
         "  --max-time SECONDS   longest a report may take to make (default 60)\n"
         "  --max-output SIZE    largest report (default 256M)\n"
         "  --max-memory SIZE    most memory a report's process may use (default 2G)\n"
         "  --assets DIR         pictures that templates may name by their file names\n"
         "  --store DIR          where stored templates are kept (default: a private folder that\n"
         "                       goes when the service ends)\n"
         "  -h, --help           show this help\n"
         "\n"
         "SIZE is bytes, or a number with K, M or G.\n";
}

}  // namespace qz::cli
