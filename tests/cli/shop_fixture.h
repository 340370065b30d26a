#pragma once
// A small shop for the command's tests of master-detail data and of one document per record: three
// invoices, their lines in an SQLite database, in a CSV file and in a JSON file.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "cli/run_cli.h"
#include "data/sqlitedataset.h"

namespace qz::test {

class ShopTest : public CliFolderTest {
protected:
  void SetUp() override {
    db = dir.File("shop.db");
    // Invoice 3 has no lines; the number of invoice 1 holds a quote and a slash.
    TQzSQLiteDataSet::ExecuteScript(db,
                                    "CREATE TABLE invoices(id INTEGER, no TEXT, customer TEXT);"
                                    "INSERT INTO invoices VALUES (1, 'A/1''x', 'Ann'), (2, 'B-2', 'Bob'), (3, 'C-3', 'Cy');"
                                    "CREATE TABLE lines(invoice_id INTEGER, pos INTEGER, item TEXT, amount REAL);"
                                    "INSERT INTO lines VALUES (2, 1, 'lamp', 4), (1, 2, 'desk', 20), (1, 1, 'chair', 10),"
                                    " (2, 2, 'bulb', 1.5);");
    linesCsv = Write("lines.csv", "invoice_id,pos,item,amount:float\n1,1,chair,10\n1,2,desk,20\n2,1,lamp,4\n2,2,bulb,1.5\n");
    linesJson = Write("lines.json",
                      "[{\"invoice_id\":1,\"pos\":1,\"item\":\"chair\",\"amount\":10},"
                      "{\"invoice_id\":1,\"pos\":2,\"item\":\"desk\",\"amount\":20},"
                      "{\"invoice_id\":2,\"pos\":1,\"item\":\"lamp\",\"amount\":4},"
                      "{\"invoice_id\":2,\"pos\":2,\"item\":\"bulb\",\"amount\":1.5}]");
  }

  // --db shop.db --query Invoices=... (ordered by id), then `more`.
  std::vector<std::string> InvoiceArgs(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args{"--db", db, "--query", "Invoices=SELECT * FROM invoices ORDER BY id"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // The lines as a query with the invoice's id bound as a parameter.
  std::vector<std::string> LinesQuery() const {
    return {"--query", "Lines=SELECT * FROM lines WHERE invoice_id = :Invoices.id ORDER BY pos"};
  }

  // The files in folder `sub` of the test's folder (recursively, links neither listed nor followed),
  // by their path relative to it.
  std::vector<std::string> FilesIn(const std::string& sub) const {
    std::vector<std::string> names;
    const std::filesystem::path root = dir.Path() / sub;
    if (!std::filesystem::exists(root)) return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      if (entry.is_regular_file() && !entry.is_symlink()) names.push_back(std::filesystem::relative(entry.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string db, linesCsv, linesJson;
};

}  // namespace qz::test
