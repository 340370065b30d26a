-- Sample data for examples/invoice.rtf: one customer's invoice with its lines.
-- scripts/run-example.sh loads it into out/example.db with the sqlite3 tool; the same file loads
-- into PostgreSQL with psql (see the README).

CREATE TABLE customer (
  customer_no TEXT PRIMARY KEY,
  name        TEXT NOT NULL,
  contact     TEXT,
  street      TEXT,
  post_code   TEXT,
  city        TEXT,
  country     TEXT
);

CREATE TABLE invoice (
  invoice_no  TEXT PRIMARY KEY,
  customer_no TEXT NOT NULL REFERENCES customer(customer_no),
  issued      DATE NOT NULL,
  due         DATE NOT NULL,
  vat_rate    DOUBLE PRECISION NOT NULL,
  paid        BOOLEAN NOT NULL,
  link        TEXT
);

CREATE TABLE invoice_line (
  invoice_no  TEXT NOT NULL REFERENCES invoice(invoice_no),
  line_no     INTEGER NOT NULL,
  description TEXT NOT NULL,
  quantity    DOUBLE PRECISION NOT NULL,
  unit_price  DOUBLE PRECISION NOT NULL,
  PRIMARY KEY (invoice_no, line_no)
);

INSERT INTO customer VALUES
  ('K-10042', 'Bäckerei Łukasiewicz', 'Zofia Łukasiewicz', 'ul. Krakowska 12', '31-066', 'Kraków', 'Polen'),
  ('K-10077', 'Café Zürichsee AG', 'René Brändli', 'Seestrasse 5', '8002', 'Zürich', 'Schweiz');

INSERT INTO invoice VALUES
  ('2024-0815', 'K-10042', '2024-03-15', '2024-04-12', 19, FALSE,
   'https://www.example.com/rechnung/2024-0815|Rechnung 2024-0815 online ansehen'),
  ('2024-0816', 'K-10077', '2024-03-18', '2024-04-15', 19, TRUE, NULL);

INSERT INTO invoice_line VALUES
  ('2024-0815', 1, 'Kassenrollen 57 mm, Karton à 50 Stück', 4, 18.90),
  ('2024-0815', 2, 'Bürostuhl „Ergo Plus“', 2, 349.00),
  ('2024-0815', 3, 'Papier A4, 80 g/m², 5 × 500 Blatt', 10, 22.45),
  ('2024-0815', 4, 'Lieferung und Montage', 1, 89.00),
  ('2024-0816', 1, 'Milchaufschäumer', 1, 129.95);
