#include "data/pgdataset.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <memory>

#include "data/libpq.h"
#include "data/masterdetail.h"

namespace qz {

namespace {

struct ClearResult {
  void operator()(PGresult* r) const { LibPq().PQclear(r); }
};
struct FinishConnection {
  void operator()(PGconn* c) const { LibPq().PQfinish(c); }
};
struct FreeOptions {
  void operator()(PQconninfoOption* o) const { LibPq().PQconninfoFree(o); }
};
using Result = std::unique_ptr<PGresult, ClearResult>;
using Connection = std::unique_ptr<PGconn, FinishConnection>;

// Type oids of the built-in types (fixed in the server's catalog).
enum : Oid {
  kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25,
  kFloat4 = 700, kFloat8 = 701, kMoney = 790, kBpchar = 1042, kVarchar = 1043, kDate = 1082,
  kTime = 1083, kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700
};

// How the text of a column's value is read.
enum class CellForm { Text, Boolean, Integer, Real, Numeric, Money, Date, Time, Timestamp, TimestampTz, Bytea };

struct ColumnForm {
  TFieldType Type;
  CellForm Form;
};

// The field type of a column and how its values are read; `size` the declared length of a string.
ColumnForm FormOfType(Oid type, int typmod, int& size) {
  size = 0;
  switch (type) {
    case kBool: return {ftBoolean, CellForm::Boolean};
    case kInt2: return {ftSmallint, CellForm::Integer};
    case kInt4: return {ftInteger, CellForm::Integer};
    case kInt8: return {ftLargeint, CellForm::Integer};
    case kFloat4:
    case kFloat8: return {ftFloat, CellForm::Real};
    case kNumeric: return {ftBCD, CellForm::Numeric};
    case kMoney: return {ftCurrency, CellForm::Money};
    case kDate: return {ftDate, CellForm::Date};
    case kTime: return {ftTime, CellForm::Time};
    case kTimestamp: return {ftDateTime, CellForm::Timestamp};
    case kTimestampTz: return {ftDateTime, CellForm::TimestampTz};
    case kBytea: return {ftBlob, CellForm::Bytea};
    case kText: return {ftMemo, CellForm::Text};
    case kVarchar:
    case kBpchar:
      if (typmod > 4) size = typmod - 4;  // the declared length is stored with the header's 4 bytes
      return {ftString, CellForm::Text};
    case kName: size = 63; return {ftString, CellForm::Text};
    case kChar: size = 1; return {ftString, CellForm::Text};
    default: return {ftString, CellForm::Text};
  }
}

bool EndsWith(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail; }

// A numeric with at most four decimals that are not zero fits the field's scaled integer exactly;
// any other is kept as its text, so that no digit is lost or rounded twice.
bool AppendExactNumeric(std::string_view text, TDataColumn& column) {
  size_t point = text.find('.');
  if (point != std::string_view::npos)
    for (size_t i = point + 5; i < text.size(); ++i)
      if (text[i] != '0') return false;
  return column.AppendParsed(text);
}

// Money as the C locale writes it: "$1,234.50", "-$5.50".
bool AppendMoney(std::string_view text, TDataColumn& column) {
  std::string plain;
  for (char c : text)
    if (c != '$' && c != ',') plain += c;
  double d;
  if (!ParseReal(plain, d)) return false;
  column.AppendReal(d);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// bytea in hex output form: "\x0041e9ff".
bool AppendHexBytes(std::string_view text, TDataColumn& column, std::vector<uint8_t>& buffer) {
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0) return false;
  buffer.clear();
  for (size_t i = 2; i < text.size(); i += 2) {
    int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    buffer.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  column.AppendBytes(buffer.data(), buffer.size());
  return true;
}

// Appends one value in the column's kind; a value the kind cannot hold is kept as its text.
bool AppendValue(std::string_view text, CellForm form, TDataColumn& column, std::vector<uint8_t>& buffer) {
  switch (form) {
    case CellForm::Text: column.AppendTextUtf8(text); return true;
    case CellForm::Boolean:
      if (text != "t" && text != "f") return false;
      column.AppendBoolean(text == "t");
      return true;
    case CellForm::Integer:
    case CellForm::Real:
    case CellForm::Date:
    case CellForm::Time:
    case CellForm::Timestamp:
      // Dates "BC" and beyond year 9999 do not read as ISO dates, nor do infinity and NaN as numbers.
      return column.AppendParsed(text);
    case CellForm::TimestampTz: {
      // The text is in the session's time zone, its offset after the time: "2024-03-01 10:15:30+01".
      if (EndsWith(text, " BC") || text.size() <= 19) return false;
      size_t offset = text.find_first_of("+-", 19);
      return offset != std::string_view::npos && column.AppendParsed(text.substr(0, offset));
    }
    case CellForm::Numeric: return AppendExactNumeric(text, column);
    case CellForm::Money: return AppendMoney(text, column);
    case CellForm::Bytea: return AppendHexBytes(text, column, buffer);
  }
  return false;
}

// PostgreSQL's message on one line: "ERROR:  x\nLINE 1: ..." and "could not connect\n\tIs the
// server running?" become single lines without the severity.
std::string OneLine(std::string_view message) {
  std::string out;
  bool space = false;
  for (char c : message) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  for (std::string_view severity : {"ERROR: ", "FATAL: ", "PANIC: "})
    if (out.starts_with(severity)) out.erase(0, severity.size());
  return out;
}

// The text of a failed result: the primary message, with the detail and the hint when given.
std::string ResultMessage(const PGresult* r, PGconn* conn) {
  const char* primary = r ? LibPq().PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (!primary) return OneLine(r && *LibPq().PQresultErrorMessage(r) ? LibPq().PQresultErrorMessage(r) : LibPq().PQerrorMessage(conn));
  std::string text = OneLine(primary);
  if (const char* detail = LibPq().PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL)) text += " (" + OneLine(detail) + ")";
  if (const char* hint = LibPq().PQresultErrorField(r, PG_DIAG_MESSAGE_HINT)) text += "; hint: " + OneLine(hint);
  return text;
}

std::string QuotedSetting(const std::string& value) {
  bool plain = !value.empty();
  for (char c : value)
    if (c == ' ' || c == '\'' || c == '\\') plain = false;
  if (plain) return value;
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// The text a master value is bound as (see the header); false for null.
bool MasterParameterText(const TFieldValue& v, std::string& text, bool& binary) {
  binary = false;
  switch (v.Kind) {
    case vkNull: return false;
    case vkInteger: text = std::to_string(v.Int); return true;
    case vkBoolean: text = v.Bool ? "true" : "false"; return true;
    case vkFloat: {
      if (std::isnan(v.Real)) {
        text = "NaN";
      } else if (std::isinf(v.Real)) {
        text = v.Real > 0 ? "Infinity" : "-Infinity";
      } else {
        char buffer[40];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v.Real);
        text.assign(buffer, end);
      }
      return true;
    }
    case vkCurrency: {
      uint64_t magnitude = v.Int < 0 ? 0 - static_cast<uint64_t>(v.Int) : static_cast<uint64_t>(v.Int);
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%s%llu.%04llu", v.Int < 0 ? "-" : "",
                    static_cast<unsigned long long>(magnitude / 10000), static_cast<unsigned long long>(magnitude % 10000));
      text = buffer;
      return true;
    }
    case vkDate:
    case vkTime:
    case vkDateTime: text = FormatIsoText(v.Kind, v.Real); return true;
    case vkText: text = StringToUtf8(v.Text()); return true;
    case vkBytes:
      text.assign(static_cast<const char*>(v.Data), v.Length);
      binary = true;
      return true;
  }
  return false;
}

bool IsUri(std::string_view conninfo) { return conninfo.starts_with("postgresql://") || conninfo.starts_with("postgres://"); }

// A connection string as libpq parses it: a bare word is a database name.
std::string NormalizedConninfo(const std::string& conninfo) {
  if (conninfo.empty() || conninfo.find('=') != std::string::npos || IsUri(conninfo)) return conninfo;
  return "dbname=" + QuotedSetting(conninfo);
}

// libpq's reason why a connection string does not parse quotes the part it stumbled on, which may
// be or hold the password: the message is cut where such a quote opens. A single quoted character
// (missing "=" after ...) stays.
std::string WithoutQuotedParts(std::string_view message) {
  for (size_t at = message.find('"'); at != std::string_view::npos; at = message.find('"', at + 3))
    if (at + 2 >= message.size() || message[at + 2] != '"') return std::string(message.substr(0, at)) + "\"...\"";
  return std::string(message);
}

// A URI's user name and password end at its first '@' before a '/'. An '@' or '/' of theirs that
// is not percent-encoded would make the rest of the password a host, port or database name, which
// messages show.
bool HoldsAStrayAtOrSlash(std::string_view conninfo) {
  if (!IsUri(conninfo)) return false;
  std::string_view authority = conninfo.substr(conninfo.find("://") + 3);
  authority = authority.substr(0, authority.find('?'));
  const size_t at = authority.find('@');
  return at != std::string_view::npos && (authority.find('@', at + 1) != std::string_view::npos || authority.find('/') < at);
}

using Options = std::unique_ptr<PQconninfoOption, FreeOptions>;

// The settings of a connection string; null when it does not parse (`error` then says why, without
// any part of the string).
Options ParseConninfo(const std::string& conninfo, std::string& error) {
  if (HoldsAStrayAtOrSlash(conninfo)) {
    error = "an '@' or '/' in the user name, password or database name of a URI must be written %40 or %2F";
    return nullptr;
  }
  char* message = nullptr;
  Options options(LibPq().PQconninfoParse(NormalizedConninfo(conninfo).c_str(), &message));
  error = message ? WithoutQuotedParts(OneLine(message)) : "out of memory";
  LibPq().PQfreemem(message);
  return options;
}

bool IsSecret(std::string_view keyword) { return keyword == "password" || keyword == "sslpassword"; }

// The passwords a connection string gives (of the user and of the TLS key).
std::vector<std::string> SecretsOf(const std::string& conninfo) {
  std::string error;
  Options options = ParseConninfo(conninfo, error);
  std::vector<std::string> secrets;
  for (const PQconninfoOption* o = options.get(); o && o->keyword; ++o)
    if (o->val && *o->val && IsSecret(o->keyword)) secrets.push_back(o->val);
  return secrets;
}

// A message without the passwords, should libpq's or the server's text ever hold one.
std::string WithoutSecrets(std::string message, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) ReplaceAll(message, secret, "*****");
  return message;
}

// Opens a connection in UTF-8; raises through `fail` with libpq's message. With a timeout, that is
// also the longest wait for the server while connecting.
template <typename Fail>
Connection Connect(const std::string& conninfo, int timeoutSeconds, Fail fail) {
  // A connection string that does not parse would otherwise be taken as a database name.
  std::string error;
  if (!ParseConninfo(conninfo, error)) fail("invalid connection string: " + error);
  // Settings after the connection string win over those it expands to (the encoding is always
  // UTF-8); those before it are defaults that it may set otherwise.
  const std::string normalized = NormalizedConninfo(conninfo), timeout = std::to_string(timeoutSeconds);
  std::vector<const char*> keywords = {"fallback_application_name"}, values = {"qzrtf"};
  if (timeoutSeconds > 0) {
    keywords.push_back("connect_timeout");
    values.push_back(timeout.c_str());
  }
  keywords.insert(keywords.end(), {"dbname", "client_encoding", nullptr});
  values.insert(values.end(), {normalized.c_str(), "UTF8", nullptr});
  Connection conn(LibPq().PQconnectdbParams(keywords.data(), values.data(), 1));
  if (!conn) fail("out of memory");
  if (LibPq().PQstatus(conn.get()) != CONNECTION_OK) fail(OneLine(LibPq().PQerrorMessage(conn.get())));
  return conn;
}

// Whether the SQL begins, after blanks, comments and opening brackets, with a word that starts a
// statement that reads rows: SELECT, VALUES, TABLE or WITH. PostgreSQL prepares COPY, SET, DO, CALL,
// EXPLAIN, transaction control and every other utility statement as well, and some of them
// describe rows (SHOW, EXPLAIN, CALL with OUT parameters).
bool StartsAsQuery(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '(') {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      i = sql.find('\n', i);
    } else if (sql.substr(i, 2) == "/*") {
      int depth = 0;  // comments nest
      for (; i < sql.size(); ++i) {
        if (sql.substr(i, 2) == "/*") {
          ++depth;
          ++i;
        } else if (sql.substr(i, 2) == "*/") {
          ++i;
          if (--depth == 0) break;
        }
      }
      ++i;
    } else {
      break;
    }
  }
  if (i >= sql.size()) return false;
  size_t end = i;
  while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_')) ++end;
  std::string word(sql.substr(i, end - i));
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word == "SELECT" || word == "VALUES" || word == "TABLE" || word == "WITH";
}

// The server gives up a statement at the timeout; the client waits this much longer for a word
// from it before it takes the server for hung or out of reach.
constexpr int kGraceSeconds = 2;

}  // namespace

// The connection, the prepared query, the parameters and the row being read.
//
// The connection is in pipeline mode: each run of the query sends BEGIN READ ONLY, the query, a
// check whether the transaction wrote anything and ROLLBACK at once, all prepared, so that a run
// waits for the server once, as a single query would. Nothing the query does outlives its run: the
// transaction cannot be left from within a query, its changes of settings (set_config, role) are
// rolled back, and what a read-only transaction still lets functions write (large objects) fails
// the run.
struct TQzPgDataSet::TSession {
  explicit TSession(const TQzPgDataSet& owner) : Owner(owner) {}

  const TQzPgDataSet& Owner;
  Connection Conn;
  std::string Name;                  // for messages: the connection string without its passwords
  std::vector<std::string> Secrets;  // never shown: removed from any message that would hold them
  int Timeout = 0;                   // seconds, 0: none
  std::string Sql;  // as prepared
  std::vector<CellForm> Forms;
  std::vector<std::string> Plain;  // $1, $2, ...: the values given
  std::vector<size_t> Masters;     // the master references after them
  // The parameters of the next run, as libpq takes them.
  std::vector<std::string> Texts;
  std::vector<const char*> Values;
  std::vector<int> Lengths;
  std::vector<int> Formats;
  enum class State { Idle, Running, Done } Run = State::Idle;
  Result Row;  // the row fetched last
  std::vector<uint8_t> Buffer;

  // The prepared statements: the query, and those around each of its runs.
  static constexpr const char* kStatement = "qzrtf_query";
  static constexpr const char* kBegin = "qzrtf_begin";
  static constexpr const char* kWriteCheck = "qzrtf_wrote";  // true when the transaction has written
  static constexpr const char* kRollback = "qzrtf_rollback";

  PGconn* Raw() const { return Conn.get(); }
  bool SendOwn(const char* statement) const {
    return LibPq().PQsendQueryPrepared(Raw(), statement, 0, nullptr, nullptr, nullptr, 0);
  }
  [[noreturn]] void Fail(const std::string& message) const { Owner.QueryError(message); }
  std::string ConnectionMessage() const {
    return Conn ? OneLine(LibPq().PQerrorMessage(Raw())) : "the connection to the server was closed after an earlier error";
  }

  // Sends what is queued and waits until the next result can be read without blocking. A server
  // silent beyond the timeout ends the connection. (Only silence counts: a report may read its rows
  // more slowly than the timeout, and the server itself ends a statement that runs longer.)
  void Await() {
    PGconn* conn = Raw();
    while (conn) {
      const int unsent = LibPq().PQflush(conn);
      if (unsent < 0 || LibPq().PQsocket(conn) < 0) return;  // reading the result reports the failure
      if (unsent == 0 && !LibPq().PQisBusy(conn)) return;
      pollfd ready{LibPq().PQsocket(conn), static_cast<short>(POLLIN | (unsent > 0 ? POLLOUT : 0)), 0};
      const int waitMs = Timeout > 0 ? static_cast<int>(std::min<int64_t>((int64_t{Timeout} + kGraceSeconds) * 1000, INT32_MAX)) : -1;
      const int events = ::poll(&ready, 1, waitMs);
      if (events < 0 && errno == EINTR) continue;
      if (events == 0) {
        Conn.reset();
        Fail("no answer from the server within the timeout of " + std::to_string(Timeout) + " second(s)");
      }
      if (events < 0 || ((ready.revents & ~POLLOUT) != 0 && !LibPq().PQconsumeInput(conn))) return;
    }
  }

  // The next result of the pipeline; null at the end of one statement's results.
  Result Next() {
    Await();
    return Result(Conn ? LibPq().PQgetResult(Raw()) : nullptr);
  }

  // The result of a statement that ends with it (followed by a null, except the pipeline's end),
  // or the statement's error with the rest of the pipeline read.
  Result Expect(ExecStatusType expected) {
    Result r = Next();
    if (r && LibPq().PQresultStatus(r.get()) == expected) {
      if (expected != PGRES_PIPELINE_SYNC) Next();
      return r;
    }
    const std::string message = r ? ResultMessage(r.get(), Raw()) : ConnectionMessage();
    SkipToSync();
    EndTransaction();
    Fail(message);
  }

  // Reads what is left of the pipeline; the first error's text ("" for none).
  std::string SkipToSync() {
    std::string error;
    bool ended = false;  // a statement's results ended: two ends in a row mean nothing is queued
    while (Conn) {
      Result r = Next();
      if (!r) {
        if (ended || LibPq().PQstatus(Raw()) != CONNECTION_OK) break;
        ended = true;
        continue;
      }
      ended = false;
      const ExecStatusType status = LibPq().PQresultStatus(r.get());
      if (status == PGRES_PIPELINE_SYNC) break;
      if (status == PGRES_FATAL_ERROR && error.empty()) error = ResultMessage(r.get(), Raw());
      if (status == PGRES_COPY_OUT || status == PGRES_COPY_IN || status == PGRES_COPY_BOTH) {
        Conn.reset();  // no statement of ours copies: the connection is not ours to read any more
        if (error.empty()) error = "unexpected reply from the server";
      }
    }
    return error;
  }

  // Rolls back the transaction of a run that failed or was given up.
  void EndTransaction() {
    if (!Conn || LibPq().PQstatus(Raw()) != CONNECTION_OK || LibPq().PQtransactionStatus(Raw()) == PQTRANS_IDLE) return;
    if (SendOwn(kRollback) && LibPq().PQpipelineSync(Raw()))
      SkipToSync();
  }

  // Sends a run of the query and reads up to its first row.
  void StartRun() {
    if (!Conn) Fail(ConnectionMessage());
    PGconn* conn = Raw();
    const bool sent =
        SendOwn(kBegin) &&
        LibPq().PQsendQueryPrepared(conn, kStatement, static_cast<int>(Values.size()), Values.data(), Lengths.data(),
                                    Formats.data(), 0) &&
        SendOwn(kWriteCheck) && SendOwn(kRollback) && LibPq().PQpipelineSync(conn);
    if (!sent) {
      const std::string message = ConnectionMessage();
      Conn.reset();  // what was queued of the run cannot be taken back
      Fail(message);
    }
    Expect(PGRES_COMMAND_OK);
    // Row by row, so that a large result never sits in memory whole.
    if (!LibPq().PQsetSingleRowMode(conn)) {
      Conn.reset();
      Fail("the rows of the query cannot be read one by one");
    }
    Run = State::Running;
  }

  // After the rows: whether the run wrote, then the rollback.
  void FinishRun() {
    Run = State::Idle;  // a later read runs the query again
    Next();             // the end of the query's results
    Result check = Next();
    const bool checked = check && LibPq().PQresultStatus(check.get()) == PGRES_TUPLES_OK && LibPq().PQntuples(check.get()) == 1;
    const bool wrote = checked && std::string_view(LibPq().PQgetvalue(check.get(), 0, 0)) == "t";
    const std::string message = checked ? std::string() : check ? ResultMessage(check.get(), Raw()) : ConnectionMessage();
    check.reset();
    const std::string later = SkipToSync();
    EndTransaction();
    if (wrote) Fail(NotOnlyReadingMessage(Sql));
    if (!message.empty()) Fail(message);
    if (!later.empty()) Fail(later);
    Run = State::Done;
  }

  // Cancels a run still sending rows and rolls it back.
  void Abandon() {
    Row.reset();
    const bool running = Run == State::Running;
    Run = State::Idle;
    if (!running || !Conn) return;
    if (PGcancel* cancel = LibPq().PQgetCancel(Raw())) {
      char error[256];
      LibPq().PQcancel(cancel, error, sizeof error);  // when it fails, the rows are read to their end
      LibPq().PQfreeCancel(cancel);
    }
    SkipToSync();
    EndTransaction();
  }
};

TQzPgDataSet::TQzPgDataSet(StringView name, const std::string& conninfo, const std::string& sql,
                           const std::vector<std::string>& params, int timeoutSeconds)
    : TQzColumnDataSet(name), FSession(std::make_unique<TSession>(*this)) {
  TSession& s = *FSession;
  s.Name = ConnectionName(conninfo);
  s.Secrets = SecretsOf(conninfo);
  s.Timeout = timeoutSeconds;
  s.Conn = Connect(conninfo, timeoutSeconds, [&](const std::string& message) { QueryError(message); });
  PGconn* conn = s.Conn.get();

  // Master fields become parameters after those given.
  const size_t plainCount = params.size();
  s.Sql = ReplaceMasterReferences(sql, [&](const TQualifiedName& master) {
    size_t reference = AddMasterReference(master.DataSet, master.Field);
    if (reference == s.Masters.size()) s.Masters.push_back(reference);
    return "$" + std::to_string(plainCount + 1 + reference);
  });
  s.Plain = params;

  // Values come back in the forms the reading expects. The settings, the preparations and the
  // query's description go to the server at once.
  std::vector<std::string> settings = {"SET DateStyle = 'ISO, YMD'", "SET IntervalStyle = 'postgres'",
                                       "SET bytea_output = 'hex'", "SET extra_float_digits = 3", "SET lc_monetary = 'C'"};
  if (timeoutSeconds > 0) settings.push_back("SET statement_timeout = " + std::to_string(int64_t{timeoutSeconds} * 1000));
  const std::string writeCheck =
      std::string("SELECT pg_catalog.") +
      (LibPq().PQserverVersion(conn) >= 130000 ? "pg_current_xact_id_if_assigned" : "txid_current_if_assigned") +
      "() IS NOT NULL";
  const std::pair<const char*, std::string> prepared[] = {{TSession::kBegin, "BEGIN READ ONLY"},
                                                          {TSession::kWriteCheck, writeCheck},
                                                          {TSession::kRollback, "ROLLBACK"},
                                                          {TSession::kStatement, s.Sql}};
  if (!LibPq().PQenterPipelineMode(conn) || LibPq().PQsetnonblocking(conn, 1) != 0) QueryError(s.ConnectionMessage());
  bool sent = true;
  for (const std::string& setting : settings)
    sent = sent && LibPq().PQsendQueryParams(conn, setting.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
  for (const auto& [statement, text] : prepared)
    sent = sent && LibPq().PQsendPrepare(conn, statement, text.c_str(), 0, nullptr);
  sent = sent && LibPq().PQsendDescribePrepared(conn, TSession::kStatement) && LibPq().PQpipelineSync(conn);
  if (!sent) QueryError(s.ConnectionMessage());
  for (size_t i = 0; i < settings.size() + std::size(prepared); ++i) s.Expect(PGRES_COMMAND_OK);
  Result described = s.Expect(PGRES_COMMAND_OK);
  s.Expect(PGRES_PIPELINE_SYNC);
  const PGresult* d = described.get();
  // Only a statement that reads rows runs; anything else is refused before it runs.
  if (!StartsAsQuery(s.Sql) || LibPq().PQnfields(d) == 0) QueryError(NotOnlyReadingMessage(s.Sql));
  const size_t expected = plainCount + s.Masters.size();
  if (static_cast<size_t>(LibPq().PQnparams(d)) != expected)
    QueryError("the query takes " + std::to_string(LibPq().PQnparams(d) - static_cast<int>(s.Masters.size())) +
               " parameter(s), " + std::to_string(plainCount) + " given");

  std::vector<String> names;
  std::vector<TColumnDef> defs;
  for (int i = 0; i < LibPq().PQnfields(d); ++i) {
    int size = 0;
    ColumnForm form = FormOfType(LibPq().PQftype(d, i), LibPq().PQfmod(d, i), size);
    names.push_back(Utf8ToString(LibPq().PQfname(d, i)));
    defs.push_back({String(), form.Type, size});
    s.Forms.push_back(form.Form);
  }
  NumberRepeatedNames(names);
  for (size_t i = 0; i < defs.size(); ++i) defs[i].Name = std::move(names[i]);
  SetColumns(s.Name, defs);

  s.Texts.resize(expected);
  s.Values.assign(expected, nullptr);
  s.Lengths.assign(expected, 0);
  s.Formats.assign(expected, 0);
  for (size_t i = 0; i < plainCount; ++i) {
    s.Texts[i] = params[i];
    s.Values[i] = s.Texts[i].c_str();
    s.Lengths[i] = static_cast<int>(s.Texts[i].size());
  }
}

TQzPgDataSet::~TQzPgDataSet() {
  try {
    Close();
  } catch (...) {
    // A connection lost while closing changes nothing here.
  }
}

std::string TQzPgDataSet::ConnectionName(const std::string& conninfo) {
  std::string error;
  Options options = ParseConninfo(conninfo, error);
  if (!options) return "PostgreSQL (a connection string that does not parse)";
  std::string settings;
  for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
    if (!o->val || IsSecret(o->keyword)) continue;
    settings += (settings.empty() ? "" : " ") + std::string(o->keyword) + "=" + QuotedSetting(o->val);
  }
  return "PostgreSQL '" + settings + "'";
}

void TQzPgDataSet::QueryError(const std::string& message) const {
  SourceError(FSession->Name, 0, WithoutSecrets(message, FSession->Secrets));
}

void TQzPgDataSet::SourceBind() {
  TSession& s = *FSession;
  const size_t first = s.Plain.size();
  for (size_t i = 0; i < s.Masters.size(); ++i) {
    size_t p = first + i;
    bool binary = false;
    if (MasterParameterText(MasterValue(s.Masters[i]), s.Texts[p], binary)) {
      s.Values[p] = s.Texts[p].c_str();
      s.Lengths[p] = static_cast<int>(s.Texts[p].size());
    } else {
      s.Values[p] = nullptr;
      s.Lengths[p] = 0;
    }
    s.Formats[p] = binary ? 1 : 0;
  }
}

void TQzPgDataSet::SourceRestart() { FSession->Abandon(); }

bool TQzPgDataSet::SourceFetch() {
  TSession& s = *FSession;
  s.Row.reset();
  if (s.Run == TSession::State::Done) return false;
  if (s.Run == TSession::State::Idle) s.StartRun();
  Result r = s.Next();
  const ExecStatusType status = r ? LibPq().PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_SINGLE_TUPLE) {
    s.Row = std::move(r);
    return true;
  }
  if (status == PGRES_TUPLES_OK) {
    s.FinishRun();
    return false;
  }
  const std::string message = r && status == PGRES_FATAL_ERROR ? ResultMessage(r.get(), s.Raw()) : s.ConnectionMessage();
  r.reset();
  s.Run = TSession::State::Idle;  // a later read runs the query again
  if (status == PGRES_FATAL_ERROR) {
    s.SkipToSync();
    s.EndTransaction();
  } else {
    s.Conn.reset();  // a reply that no query of ours gives
  }
  QueryError(message.empty() ? "unexpected reply from the server" : message);
}

void TQzPgDataSet::SourceAppend(std::vector<TDataColumn>& columns) {
  TSession& s = *FSession;
  const PGresult* row = s.Row.get();
  for (size_t i = 0; i < columns.size(); ++i) {
    const int c = static_cast<int>(i);
    if (LibPq().PQgetisnull(row, 0, c)) {
      columns[i].AppendNull();
      continue;
    }
    std::string_view text(LibPq().PQgetvalue(row, 0, c), static_cast<size_t>(LibPq().PQgetlength(row, 0, c)));
    if (!AppendValue(text, s.Forms[i], columns[i], s.Buffer)) columns[i].AppendTextUtf8(text);
  }
}

void TQzPgDataSet::ExecuteScript(const std::string& conninfo, const std::string& sqlScript) {
  const std::string name = ConnectionName(conninfo);
  const std::vector<std::string> secrets = SecretsOf(conninfo);
  auto fail = [&](const std::string& message) -> void {
    throw EDatabaseError(Utf8ToString(name + ": " + WithoutSecrets(message, secrets)));
  };
  Connection conn = Connect(conninfo, 0, fail);
  Result r(LibPq().PQexec(conn.get(), sqlScript.c_str()));
  ExecStatusType status = LibPq().PQresultStatus(r.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(ResultMessage(r.get(), conn.get()));
}

}  // namespace qz
