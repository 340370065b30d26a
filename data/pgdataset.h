#pragma once
// A data set over the result of one SQL query on a PostgreSQL server:
//
//   TQzPgDataSet orders(u"Orders", "host=/run/postgresql dbname=shop",
//                       "SELECT * FROM orders WHERE region = $1", {"North"});
//   orders.Open();
//
// The connection string is libpq's (keywords or a postgresql:// URI); the password comes from it,
// from PGPASSWORD or from ~/.pgpass, as libpq takes it; no message shows a password. Every data set
// has a connection of its own, opened when the data set is made and kept while it lives.
//
// The query only reads: a single statement that returns rows (SELECT, VALUES, TABLE, WITH); any
// other is refused before it runs. Each run of it is a read-only transaction of its own that is
// rolled back at its end; a run in which a function still wrote (a large object) fails. With a
// timeout the server cancels a statement that runs longer, and no wait for the server (connecting,
// rows) lasts much beyond it.
//
// The query is prepared once; its parameters $1, $2, ... are bound as text to the given values,
// and those written ":DataSet.Field" name a field of another data set, whose current value is bound
// there: the query runs again whenever that data set makes another record current (see
// data/masterdetail.h). Nothing is ever written into the SQL text. The fields come
// from the prepared statement's description, so the query first runs when the data set opens.
// Records are streamed row by row from the server: a data set read forward once (daForwardOnce)
// holds one record however many the query returns.
//
// Field types follow the column types: smallint -> ftSmallint, integer -> ftInteger, bigint ->
// ftLargeint; numeric -> ftBCD (a value with more than four decimals, or too large for them, is
// handed over exactly as its text); real, double precision -> ftFloat; money -> ftCurrency; boolean
// -> ftBoolean; date, time, timestamp -> ftDate, ftTime, ftDateTime; timestamp with time zone ->
// ftDateTime in the session's time zone; varchar(n), char(n), name -> ftString (size n when
// declared); text -> ftMemo; bytea -> ftBlob (a picture, for FIMG); NULL is null. Any other type
// (uuid, json, interval, arrays, ...) is an ftString holding its text. A value its type cannot hold
// (infinity, a date before year 1) is handed over as its text. A column name that comes twice is
// numbered: id, id_1, id_2.
//
// Master values are bound by kind: numbers as their decimal text, Booleans as true or false, dates
// as ISO texts ("2024-03-01", "2024-03-01 10:15:30", "10:15:30"), bytes as binary.
#include <memory>
#include <string>
#include <vector>

#include "data/columndataset.h"

namespace qz {

class TQzPgDataSet : public TQzColumnDataSet {
public:
  // Raises EDatabaseError with PostgreSQL's own message when the server cannot be reached, the
  // query does not prepare or takes another number of parameters, and with "the query must only
  // read, ..." for a statement that does not only read. `timeoutSeconds` 0: no timeout.
  TQzPgDataSet(StringView name, const std::string& conninfo, const std::string& sql,
               const std::vector<std::string>& params = {}, int timeoutSeconds = 0);
  ~TQzPgDataSet() override;

  // Runs every statement of `sqlScript` on a read-write connection (to load data); raises
  // EDatabaseError with PostgreSQL's message on failure.
  static void ExecuteScript(const std::string& conninfo, const std::string& sqlScript);
  // The connection string as messages name it: its settings without the password. A string that
  // does not parse is named only by its form.
  static std::string ConnectionName(const std::string& conninfo);

protected:
  void SourceRestart() override;
  bool SourceFetch() override;
  void SourceAppend(std::vector<TDataColumn>& columns) override;
  void SourceBind() override;

private:
  struct TSession;
  [[noreturn]] void QueryError(const std::string& message) const;

  std::unique_ptr<TSession> FSession;
};

}  // namespace qz
