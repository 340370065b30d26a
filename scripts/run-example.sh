#!/usr/bin/env bash
# Renders the sample invoice: loads examples/invoice.sql into out/example.db, fills
# examples/invoice.rtf with it (plus the company in examples/company.json and the bank account in
# examples/bank.csv) and prints where the result is. `make run` calls it after the build.
set -euo pipefail

cd "$(dirname "$0")/.."
build="${BUILD:-build}"
qzrtf="$build/qzrtf"
if [ ! -x "$qzrtf" ]; then
  echo "run-example: $qzrtf is missing; build first (make build)" >&2
  exit 1
fi

mkdir -p out
rm -f out/example.db
sqlite3 -bail out/example.db < examples/invoice.sql

invoice="2024-0815"
invoice_sql="SELECT i.invoice_no AS InvoiceNo, i.issued AS Issued, i.due AS Due,
  i.vat_rate AS VatRate, i.paid AS Paid, i.link AS Link, c.customer_no AS CustomerNo,
  c.name AS Customer, c.contact AS Contact, c.street AS Street, c.post_code AS PostCode,
  c.city AS City, c.country AS Country
  FROM invoice i JOIN customer c USING (customer_no) WHERE i.invoice_no = '$invoice'"
lines_sql="SELECT line_no AS Pos, description AS Description, quantity AS Qty, unit_price AS Price,
  quantity * unit_price AS Amount FROM invoice_line WHERE invoice_no = '$invoice' ORDER BY line_no"

"$qzrtf" examples/invoice.rtf -o out/invoice.rtf \
  --locale de_DE --lang 1031 --charset 0 --unicode --true Ja --false Nein \
  --var "Clerk=Jörg Weiß" --date PrintedAt=2024-03-15T09:30:00 \
  --num Skonto=2 --bool DirectDebit=false \
  --db out/example.db \
  --query "Invoice=$invoice_sql" --query "Lines=$lines_sql" \
  --json Company=examples/company.json --csv Bank=examples/bank.csv

echo "Rendered the sample invoice: $(pwd)/out/invoice.rtf"
