// Peak memory of reading a million rows from PostgreSQL: the data set read forward once (as one scan
// block walks it), which streams the rows from the server one at a time. The rows come from
// generate_series, so the server needs no table. Prints the peak resident size of this process in
// MiB beside its size before reading; the limit for a forward scan is 32 MiB.
//
//   bench_pg_memory [CONNINFO [rows]]     (CONNINFO also from QZ_PG_CONNINFO)
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/pgdataset.h"

namespace {

using namespace qz;

constexpr double kLimitMiB = 32;

double PeakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  const char* fromEnvironment = std::getenv("QZ_PG_CONNINFO");
  const std::string conninfo = argc > 1 ? argv[1] : fromEnvironment ? fromEnvironment : "";
  const long rows = argc > 2 ? std::atol(argv[2]) : 1000000;
  if (conninfo.empty()) {
    std::printf("bench_pg_memory: not run, no PostgreSQL server given (pass a connection string or set QZ_PG_CONNINFO)\n");
    return 0;
  }
  try {
    const double before = PeakMiB();
    TQzPgDataSet ds(u"Rows", conninfo,
                    "SELECT g AS id, 'Item ' || (g * 7919 % 1000003) AS name, g % 97 AS qty, "
                    "(g % 500) + (g % 100) / 100.0 AS price, DATE '1970-01-01' + (g % 18000)::int AS born "
                    "FROM generate_series(1, $1::bigint) AS g",
                    {std::to_string(rows)});
    ds.SetAccess(daForwardOnce);
    ds.Open();
    uint64_t sum = 0, count = 0;
    const int fields = ds.FieldCount();
    for (ds.First(); !ds.Eof(); ds.Next(), ++count)
      for (int i = 0; i < fields; ++i) sum += ds.Fields()[i].Value().Length + ds.Fields()[i].Value().Kind;
    const double peak = PeakMiB();
    std::printf("PostgreSQL forward scan of %llu rows: peak %.1f MiB (before reading %.1f MiB), limit %.0f MiB: %s [%llu]\n",
                static_cast<unsigned long long>(count), peak, before, kLimitMiB, peak < kLimitMiB ? "under" : "OVER",
                static_cast<unsigned long long>(sum));
    return peak < kLimitMiB && count == static_cast<uint64_t>(rows) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_pg_memory: %s\n", e.what());
    return 2;
  }
}
