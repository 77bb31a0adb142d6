// SchemaFixture: a database with what the schema rowsets must describe: a view, a composite
// unique constraint and unique index, a non-unique, a partial and an expression index,
// INTEGER PRIMARY KEYs, a composite primary key, composite foreign keys naming no parent
// columns, and a system table (made by AUTOINCREMENT).
#pragma once

namespace ado::testing {

inline constexpr const char* kSchemaFixture[] = {
    "CREATE TABLE customer (id INTEGER PRIMARY KEY, code VARCHAR(10) NOT NULL, region CHAR(2) NOT NULL, "
    "name NVARCHAR(40), UNIQUE (region, code))",
    "CREATE INDEX ix_customer_name ON customer(name)",
    "CREATE UNIQUE INDEX ux_customer_name_region ON customer(name, region)",
    "CREATE INDEX ix_partial ON customer(code) WHERE code > 'A'",
    "CREATE INDEX ix_expr ON customer(lower(name))",
    "CREATE TABLE orders (region CHAR(2), code VARCHAR(10), no INT, amount DECIMAL(10,2), note TEXT, "
    "PRIMARY KEY (region, code, no), FOREIGN KEY (region, code) REFERENCES customer(region, code))",
    "CREATE TABLE line (id INTEGER PRIMARY KEY AUTOINCREMENT, region CHAR(2), code VARCHAR(10), no INT, "
    "cust INT REFERENCES customer, FOREIGN KEY (region, code, no) REFERENCES orders)",
    "CREATE VIEW v_customer AS SELECT id, name FROM customer",
};

}  // namespace ado::testing
