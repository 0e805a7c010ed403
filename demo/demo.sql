-- The demo database of scripts/demo.sh: a few customers and their orders, with text
-- (some of it beyond ASCII), whole and decimal numbers, dates, times and a null.
CREATE TABLE customers (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  city TEXT,
  joined DATE,
  credit_limit NUMERIC(10, 2)
);

CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers (id),
  item TEXT NOT NULL,
  quantity INTEGER NOT NULL,
  unit_price REAL NOT NULL,
  ordered_at TIMESTAMP NOT NULL
);

INSERT INTO customers VALUES
  (1, 'Ann Archer', 'Leeds', '2019-03-14', 2500.00),
  (2, 'Zoë Brandt', 'Zürich', '2021-11-02', 1200.50),
  (3, '山田 花子', '東京', '2023-07-21', NULL),
  (4, 'O''Neill & Sons <Ltd>', NULL, '2024-01-09', 0);

INSERT INTO orders VALUES
  (1, 1, 'Paper, A4 (500 sheets)', 10, 4.75, '2024-05-02 09:15:00'),
  (2, 2, 'Fountain pen', 1, 89.9, '2024-05-03 14:40:30'),
  (3, 2, 'Ink, blue', 3, 6.2, '2024-05-03 14:41:05'),
  (4, 3, 'Notebook 日本製', 5, 12.0, '2024-06-18 08:00:00'),
  (5, 4, 'Stapler', 2, 15.5, '2024-07-01 17:59:59');
