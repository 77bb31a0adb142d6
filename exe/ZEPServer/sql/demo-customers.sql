-- The table CUSTOMERS of the demo's Sales database (config-demo.sql): the
-- scalar fields of the simulated ERP's Sales customers.
CREATE TABLE CUSTOMERS (
  CustNo INTEGER NOT NULL,
  CustName VARCHAR(30),
  Since DATETIME,
  Active INT
);
CREATE UNIQUE INDEX PK_CUSTOMERS ON CUSTOMERS (CustNo);
