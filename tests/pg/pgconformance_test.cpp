// The shared data set suite over a PostgreSQL query: the canonical table is loaded into the test
// server and read back through the PostgreSQL data set, plain, streamed and as a detail whose query
// takes its parameter from another data set.
#include <memory>
#include <string>

#include "data/masterdetail.h"
#include "data/pgdataset.h"
#include "data/sourcetext.h"
#include "pg/pgserver.h"
#include "support/dataset_conformance.h"

namespace qz::test {
namespace {

const char* PgType(TFieldType type) {
  switch (type) {
    case ftInteger: return "INTEGER";
    case ftLargeint: return "BIGINT";
    case ftString: return "VARCHAR(20)";
    case ftFloat: return "DOUBLE PRECISION";
    case ftCurrency: return "MONEY";
    case ftBoolean: return "BOOLEAN";
    case ftDate: return "DATE";
    case ftDateTime: return "TIMESTAMP";
    case ftTime: return "TIME";
    case ftMemo: return "TEXT";
    case ftBlob: return "BYTEA";
    default: return "UNKNOWN";
  }
}

std::string PgLiteral(const TFieldValue& v) {
  switch (v.Kind) {
    case vkBoolean: return v.Bool ? "TRUE" : "FALSE";
    case vkBytes: return "'\\x" + SqlLiteral(v).substr(2);  // X'00FF' -> '\x00FF'
    case vkCurrency: return "'" + PlainText(v) + "'";  // money takes a quoted amount
    default: return SqlLiteral(v);
  }
}

// The canonical table in a database of its own, filled when `rows` is true.
std::string LoadCanonical(bool rows) {
  const std::string db = PgFreshDatabase();
  auto mem = MakeCanonicalMemDataSet(true);
  std::string sql = "CREATE TABLE canonical (";
  for (size_t i = 0; i < CanonicalFields().size(); ++i)
    sql += std::string(i ? ", " : "") + "\"" + CanonicalFields()[i].Name + "\" " + PgType(CanonicalFields()[i].Type);
  sql += ");\n";
  if (rows)
    for (mem->First(); !mem->Eof(); mem->Next()) {
      sql += "INSERT INTO canonical VALUES (";
      for (int i = 0; i < mem->FieldCount(); ++i) sql += (i ? ", " : "") + PgLiteral(mem->Fields()[i].Value());
      sql += ");\n";
    }
  PgExecute(sql, db);
  return PgServer::Instance().Conninfo(db);
}

// False, failing the test with the reason, when the test server is not running.
bool ServerReady() {
  if (PgServer::Instance().Running()) return true;
  ADD_FAILURE() << "PostgreSQL test server: " << PgServer::Instance().Error();
  return false;
}

struct PgKind {
  static std::unique_ptr<TDataSet> Make(bool rows) {
    if (!ServerReady()) return nullptr;
    auto ds = std::make_unique<TQzPgDataSet>(u"Canonical", LoadCanonical(rows),
                                             "SELECT * FROM canonical WHERE \"ID\" >= $1 ORDER BY \"ID\"",
                                             std::vector<std::string>{"1"});
    ds->Open();
    return ds;
  }
  static std::unique_ptr<TDataSet> MakeCanonical() { return Make(true); }
  static std::unique_ptr<TDataSet> MakeEmpty() { return Make(false); }
};

// The query takes its parameter from a field of another data set, and runs again when it moves.
struct PgDetailKind {
  static std::unique_ptr<TDataSet> Make(bool rows) {
    if (!ServerReady()) return nullptr;
    auto ds = std::make_unique<TQzPgDataSet>(u"Canonical", LoadCanonical(rows),
                                             "SELECT * FROM canonical WHERE \"ID\" >= :Params.Low ORDER BY \"ID\"");
    OpenDataSets({&ParamsMaster(), ds.get()});
    return ds;
  }
  static std::unique_ptr<TDataSet> MakeCanonical() { return Make(true); }
  static std::unique_ptr<TDataSet> MakeEmpty() { return Make(false); }
};

}  // namespace

using PgKinds = ::testing::Types<PgKind, Streamed<PgKind>, Streamed<PgDetailKind>>;
INSTANTIATE_TYPED_TEST_SUITE_P(PostgreSQL, DataSetConformance, PgKinds);

}  // namespace qz::test
