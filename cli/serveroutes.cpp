/*
 * Registers the service's HTTP handlers and carries a render request through to its document. The
 * token check comes first, then the route's handler: form or body becomes a RenderInput, its data
 * becomes a command line in a job folder, and the worker pool runs that folder and returns a
 * JobOutcome. Handlers refuse a request by throwing RequestError, which the exception handler
 * turns into the JSON answer. The template tools take the same path with one more option on the
 * command line. All handlers share the pool, the store and the metrics through the ServiceRoutes
 * object.
 */
#include "report/diagnostics.h"
#include "cli/serveroutes.h"

#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cli/cleanup.h"
#include "cli/serverequest.h"

namespace qz::cli {

namespace {

using httplib::Request;
using httplib::Response;

// When the request's handling began, for its log line.
thread_local std::chrono::steady_clock::time_point tRequestStart;

// With `place` (a JSON object), the place in the template where the report failed.
void SendError(Response& res, int status, const std::string& kind, const std::string& message,
               const std::string& place = "") {
  res.status = status;
  // `place` goes in unquoted because it is JSON already, so plain text passed here would break the
  // answer. When it is empty the member is left out.
  res.set_content("{\"error\": " + JsonString(kind) + ", \"message\": " + JsonString(message) +
                      (place.empty() ? "" : ", \"place\": " + place) + "}\n",
                  "application/json");
}

// The service's JSON names the template by the name the request gave it, not by its path here.
std::string WithTemplateName(std::string json, const std::string& path, const std::string& name) {
  // Both texts are searched in their quoted form, so the path is replaced where it is a complete
  // JSON string, not where it is part of a longer path.
  const std::string from = JsonString(path), to = JsonString(name);
  // The search goes on behind the inserted text. Starting again at the same position would never
  // end for a template whose name equals the path.
  for (size_t at = json.find(from); at != std::string::npos; at = json.find(from, at + to.size()))
    json.replace(at, from.size(), to);
  return json;
}

void SendError(Response& res, const RequestError& e) { SendError(res, e.Status(), e.Kind(), e.what()); }

// The route a path belongs to, for the metrics (a stored template's id is not a label of its own).
std::string RouteOf(const Request& req) {
  // Keeps the set of labels small whatever clients ask for: /render/ followed by any id counts as
  // one route, and every unknown path as "other".
  const std::string& p = req.path;
  for (const char* fixed : {"/render", "/templates", "/health", "/metrics", "/check", "/inspect"})
    if (p == fixed) return p;
  if (p.rfind("/render/", 0) == 0) return "/render/{id}";
  if (p.rfind("/templates/", 0) == 0) return "/templates/{id}";
  return "other";
}

// The bearer token, compared in constant time: the digests of both are compared, so that neither
// their bytes nor their lengths show in the time taken.
bool TokenMatches(const std::string& given, const std::string& expected) {
  // Both digests are 64 digits long, so the one length passed to the comparison fits both buffers,
  // even when the given token is empty.
  const std::string a = TemplateStore::Sha256Hex(given), b = TemplateStore::Sha256Hex(expected);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string ContentType(OutputFormat format) {
  switch (format) {
    case OutputFormat::Rtf: return "application/rtf";
    case OutputFormat::Pdf: return "application/pdf";
    case OutputFormat::Docx: return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    case OutputFormat::Odt: return "application/vnd.oasis.opendocument.text";
  }
  return "application/octet-stream";
}

// The document's file name: the template's, with the format's extension; letters, digits and
// "._-" only, so that the header needs no quoting rules.
std::string DocumentName(const std::string& templateName, OutputFormat format) {
  // Only the last extension goes, and a name without a dot is kept whole. "Q1 sales.v2.rtf" as PDF
  // gives the stem "Q1 sales.v2", then "Q1_sales.v2", and finally "Q1_sales.v2.pdf".
  std::string stem = templateName.substr(0, templateName.rfind('.'));
  for (char& c : stem)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
  // A name such as ".rtf" leaves an empty stem, and a stem with a leading dot would make a hidden
  // file; both become "report".
  if (stem.empty() || stem[0] == '.') stem = "report";
  std::string ext = FormatName(format);
  // Right only while FormatName gives nothing but the letters A to Z; a digit or a lower-case
  // letter would be shifted to another character.
  for (char& c : ext) c = static_cast<char>(c - 'A' + 'a');
  return stem + "." + ext;
}

std::string ReadWhole(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A folder for one report, removed with everything in it when the request is answered.
class JobDir {
public:
  explicit JobDir(const std::string& root) {
    // mkdtemp replaces the X's in place, so path_ holds the real name only after it succeeds. The
    // inner folder's path is derived from that name and must be made second.
    path_ = root + "/job-XXXXXX";
    if (!::mkdtemp(path_.data()) || ::mkdir(JobFolder::Internal(path_).c_str(), 0700) != 0)
      throw std::runtime_error(std::string("Cannot make a folder for the report: ") + std::strerror(errno));
  }
  ~JobDir() { RemoveTree(path_.c_str()); }
  // A copy would remove the folder a second time, or while the other object still uses it.
  JobDir(const JobDir&) = delete;
  JobDir& operator=(const JobDir&) = delete;
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

// What a render request gives, from its form or its JSON body.
struct RenderInput {
  // The name stays "report.rtf" for a stored template, so its PDF is sent as "report.pdf". The
  // "{}" lets a request leave its data out.
  std::string templateName = "report.rtf";
  std::string dataText = "{}";
  std::string format;  // empty: from the data's "format", else rtf
  std::vector<Picture> pictures;
};

// A render form: "template" (unless `stored`), "data", "format" and picture files.
RenderInput ReadForm(const Request& req, bool stored, std::string* templateBytes) {
  // Checked before any part is copied.
  if (req.files.size() > kMaxFormParts)
    throw RequestError(413, "too_large", "the form has more than " + std::to_string(kMaxFormParts) + " parts");
  RenderInput in;
  bool haveTemplate = false;
  // `templateBytes` may be null only with `stored`, when a part named "template" has no special
  // meaning: with a file name it counts as a picture, without one it is refused. When "data" or
  // "format" comes twice, the later part wins.
  for (const auto& [name, part] : req.files) {
    if (name == "template" && !stored) {
      *templateBytes = part.content;
      if (!part.filename.empty()) in.templateName = part.filename;
      haveTemplate = true;
    } else if (name == "data") {
      in.dataText = part.content;
    } else if (name == "format") {
      in.format = part.content;
    } else if (!part.filename.empty()) {
      in.pictures.push_back({PictureName(part.filename), part.content});
    } else {
      // Refusing the part tells the client of a misspelled name, which would otherwise have no
      // effect.
      throw BadRequest("the form has a part '" + name + "' that is neither template, data, format nor a picture file");
    }
  }
  if (!stored && !haveTemplate) throw BadRequest("the form has no part 'template' (the RTF file)");
  return in;
}

}  // namespace

// Options, pool, store and metrics are kept as references, so they must outlive this object; only
// the jobs path is its own.
ServiceRoutes::ServiceRoutes(const ServeOptions& options, WorkerPool& pool, TemplateStore& store,
                             ServiceMetrics& metrics, std::string jobs)
    : opt_(options), pool_(pool), store_(store), metrics_(metrics), jobs_(std::move(jobs)) {}

// The handlers keep `this`, so this object must outlive the server's use of them. The lambdas
// `render` and `tools` are copied into their handlers and may end with this call.
void ServiceRoutes::Install(httplib::Server& server) {
  // Before the body is read: the token.
  server.set_pre_routing_handler([this](const Request& req, Response& res) {
    // Set before the token is looked at, so that refused requests are timed too. The logger reads
    // it later on the same thread.
    tRequestStart = std::chrono::steady_clock::now();
    // Unhandled lets the library go on to the route. An empty token switches the check off, and
    // only GET is exempt on /health.
    if (opt_.token.empty() || (req.method == "GET" && req.path == "/health")) return httplib::Server::HandlerResponse::Unhandled;
    const std::string auth = req.get_header_value("Authorization");
    // A missing header or another scheme gets 401, a wrong token 403. The scheme is matched with
    // its letter case, and 7 is the length of "Bearer " with its space.
    if (auth.rfind("Bearer ", 0) != 0) {
      res.set_header("WWW-Authenticate", "Bearer");
      SendError(res, 401, "unauthorized", "this service needs the header 'Authorization: Bearer TOKEN'");
    } else if (!TokenMatches(auth.substr(7), opt_.token)) {
      SendError(res, 403, "forbidden", "the token is not the service's");
    } else {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    return httplib::Server::HandlerResponse::Handled;
  });

  // Answers that the library makes itself (an unknown route, a body over --max-body) get a JSON
  // body too.
  server.set_error_handler(httplib::Server::HandlerWithResponse([this](const Request& req, Response& res) {
    // The library calls this for every status from 400 up, including the errors sent by the
    // handlers here; a body that is already set must be kept.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    switch (res.status) {
      case 404: SendError(res, 404, "not_found", "there is no route " + req.method + " " + req.path); break;
      case 405: SendError(res, 405, "method_not_allowed", req.method + " is not a method of " + req.path); break;
      case 413:
        SendError(res, 413, "too_large", "the request's body is larger than --max-body allows (" + std::to_string(opt_.maxBody) + " bytes)");
        break;
      case 414: SendError(res, 414, "too_large", "the request's address is too long"); break;
      default: SendError(res, res.status, "bad_request", "the request is not well-formed HTTP"); break;
    }
    return httplib::Server::HandlerResponse::Handled;
  }));

  server.set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
    // The order of the catches matters: RequestError and bad_alloc are both std::exception, so the
    // general clause placed first would turn every 400 or 404 into a 500.
    try {
      std::rethrow_exception(ep);
    } catch (const RequestError& e) {
      SendError(res, e);
    } catch (const std::bad_alloc&) {
      SendError(res, 503, "busy", "the service is out of memory");
    } catch (const std::exception& e) {
      SendError(res, 500, "internal", e.what());
    } catch (...) {
      SendError(res, 500, "internal", "unknown error");
    }
  });

  server.set_logger([this](const Request& req, const Response& res) {
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tRequestStart).count();
    // The metrics get the route's label, while the log line below shows the real path, then the
    // status, the body's bytes and the milliseconds.
    metrics_.CountRequest(RouteOf(req), res.status, res.body.size());
    std::fprintf(stderr, "%s %s %d %zu %.1f\n", req.method.c_str(), req.path.c_str(), res.status, res.body.size(), ms);
  });

  // Renders one report in a worker and answers its document.
  auto render = [this](const std::string& templatePath, const std::string& templateBytes, RenderInput in,
                       Response& res) {
    // Data and format are checked before the job folder is made, so a malformed request costs
    // neither disk nor a worker.
    const JsonValue data = ParseRequestJson(in.dataText, "data");
    // The form's "format" wins over the one in the data: "pdf" in the form with "docx" in the data
    // gives a PDF. With neither, the answer is RTF.
    if (in.format.empty())
      if (const JsonValue* f = data.IsObject() ? data.Find("format") : nullptr) {
        if (!f->IsString()) throw BadRequest(std::string("data.format: expected a string, got ") + f->KindName());
        in.format = f->text;
      }
    const OutputFormat format = ParseFormat(in.format.empty() ? "rtf" : in.format);
    // Removed on every way out of this lambda, also when a later step throws.
    JobDir job(jobs_);
    std::string tmpl = templatePath;
    // An uploaded template is written into the job folder and named relative to it; a stored one
    // is used where it lies in the store.
    if (tmpl.empty()) {
      tmpl = ".qzrtf/template.rtf";
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before a worker can open it.
      std::ofstream(job.Path() + "/" + tmpl, std::ios::binary) << templateBytes;
    }
    // The data sets are written while the arguments are built, then the pictures and the command
    // line. All of it must be in place before Run.
    WriteJobFolder(job.Path(), ReportArguments(job.Path(), tmpl, data, in.dataText), in.pictures, opt_.assets);
    const JobOutcome outcome = pool_.Run(job.Path(), format);
    if (outcome.status != 200) {
      // Only a 503 invites the client to try again, after one second.
      if (outcome.status == 503) res.set_header("Retry-After", "1");
      SendError(res, outcome.status, outcome.kind, outcome.message,
                WithTemplateName(outcome.place, tmpl, in.templateName));
      return;
    }
    // Failed renders return above and do not enter the render times.
    metrics_.ObserveRender(outcome.seconds);
    res.status = 200;
    res.set_header("Content-Disposition", "attachment; filename=\"" + DocumentName(in.templateName, format) + "\"");
    // Read into memory here, so that the answer needs no file once the job folder is gone.
    res.set_content(ReadWhole(outcome.document), ContentType(format).c_str());
  };

  server.Post("/render", [render](const Request& req, Response& res) {
    if (!req.is_multipart_form_data())
      throw BadRequest("POST /render takes a multipart form: template (the RTF file), data (JSON), format and pictures");
    std::string bytes;
    RenderInput in = ReadForm(req, false, &bytes);
    // The empty path tells `render` to use the bytes instead.
    render("", bytes, std::move(in), res);
  });

  server.Post(R"(/render/([^/]+))", [this, render](const Request& req, Response& res) {
    const std::string id = req.matches[1];
    const std::string path = store_.PathOf(id);
    // PathOf gives an empty path both for text that is no id and for an unknown id, so both answer
    // 404.
    if (path.empty()) throw RequestError(404, "not_found", "there is no stored template " + id);
    RenderInput in;
    // Three kinds of body are taken: a form, the bare JSON data, or nothing at all, which renders
    // with "{}".
    if (req.is_multipart_form_data()) {
      in = ReadForm(req, true, nullptr);
    } else if (!req.body.empty()) {
      in.dataText = req.body;
    }
    render(path, "", std::move(in), res);
  });

  server.Post("/templates", [this](const Request& req, Response& res) {
    std::string bytes = req.body;
    // The template comes either as the form's part or as the whole body.
    if (req.is_multipart_form_data()) {
      if (!req.has_file("template")) throw BadRequest("the form has no part 'template' (the RTF file)");
      bytes = req.get_file_value("template").content;
    }
    // The engine's own first check, made before the template is kept.
    if (bytes.compare(0, 5, "{\\rtf") != 0) throw RequestError(422, "report_failed", "Template is not RTF file.");
    const TemplateStore::Stored stored = store_.Put(bytes);
    // The same bytes sent twice give the same id, first with 201 and then with 200.
    res.status = stored.created ? 201 : 200;
    res.set_content("{\"id\": " + JsonString(stored.id) + ", \"bytes\": " + std::to_string(bytes.size()) + "}\n",
                    "application/json");
  });

  server.Delete(R"(/templates/([^/]+))", [this](const Request& req, Response& res) {
    const std::string id = req.matches[1];
    // False means there was no such template; a failure to delete is thrown by the store and
    // answers 500.
    if (!store_.Remove(id)) throw RequestError(404, "not_found", "there is no stored template " + id);
    res.status = 204;
  });

  server.Get("/health", [this](const Request&, Response& res) {
    // Stopping changes this answer alone; the other routes do not look at stopping_.
    const bool ready = !stopping_;
    res.status = ready ? 200 : 503;
    res.set_content(std::string("{\"status\": ") + (ready ? "\"ready\"" : "\"stopping\"") +
                        ", \"workers\": " + std::to_string(pool_.Workers()) + ", \"busy\": " + std::to_string(pool_.Busy()) +
                        ", \"queued\": " + std::to_string(pool_.Queued()) + "}\n",
                    "application/json");
  });

  server.Get("/metrics", [this](const Request&, Response& res) {
    res.set_content(metrics_.Text(pool_.Workers(), pool_.Busy(), pool_.Queued(), pool_.Restarts()), "text/plain; version=0.0.4");
  });

  // The template tools: a form as for /render (template and data), compiled without a report in a
  // process of its own, as a report is made. /check answers its diagnostics, /inspect the structure.
  auto tools = [this](const Request& req, Response& res, const char* option) {
    if (!req.is_multipart_form_data())
      throw BadRequest("POST " + req.path + " takes a multipart form: template (the RTF file) and data (JSON)");
    std::string bytes;
    const RenderInput in = ReadForm(req, false, &bytes);
    const JsonValue data = ParseRequestJson(in.dataText, "data");
    JobDir job(jobs_);
    const std::string tmpl = ".qzrtf/template.rtf";
    std::ofstream(job.Path() + "/" + tmpl, std::ios::binary) << bytes;
    std::vector<std::string> args = ReportArguments(job.Path(), tmpl, data, in.dataText);
    // The tool's option follows the request's own arguments, and the JSON format is what the code
    // below counts on.
    args.insert(args.end(), {option, "--diagnostic-format", "json"});
    WriteJobFolder(job.Path(), args, in.pictures, opt_.assets);
    // Run needs a format although no report is made; what comes back is read as text. A "format"
    // given in the form is not used.
    const JobOutcome outcome = pool_.Run(job.Path(), OutputFormat::Rtf);
    if (outcome.status != 200) {
      if (outcome.status == 503) res.set_header("Retry-After", "1");
      SendError(res, outcome.status, outcome.kind, outcome.message);
      return;
    }
    std::string found = WithTemplateName(ReadWhole(outcome.document), tmpl, in.templateName);
    if (std::string(option) == "--check") {
      // One diagnostic a line, errors first: the answer counts them and lists them.
      std::string list;
      // A line counts as an error only if it holds "severity":"error" written exactly so, without
      // spaces; every other line that is not empty counts as a warning.
      int errors = 0, warnings = 0;
      // The last line may lack its newline. For "A\nB" the rounds cover 0 to 1 and 2 to 3, then
      // `at` is 4 and the loop ends.
      for (size_t at = 0, end; at < found.size(); at = end + 1) {
        end = found.find('\n', at);
        if (end == std::string::npos) end = found.size();
        const std::string line = found.substr(at, end - at);
        if (line.empty()) continue;
        (line.find("\"severity\":\"error\"") != std::string::npos ? errors : warnings) += 1;
        list += (list.empty() ? "" : ",\n  ") + line;
      }
      // The lines are joined as they are, so each must be a complete JSON object. Without any, the
      // list is [] and both counts are 0.
      found = "{\"errors\": " + std::to_string(errors) + ", \"warnings\": " + std::to_string(warnings) +
              ", \"diagnostics\": [" + (list.empty() ? "" : "\n  " + list + "\n") + "]}\n";
    }
    res.status = 200;
    res.set_content(found, "application/json");
  };
  server.Post("/check", [tools](const Request& req, Response& res) { tools(req, res, "--check"); });
  server.Post("/inspect", [tools](const Request& req, Response& res) { tools(req, res, "--inspect"); });
}

}  // namespace qz::cli
