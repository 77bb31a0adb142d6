-- The table ITEMS of a demo instance database (config-demo.sql).
CREATE TABLE ITEMS (
  ID INTEGER NOT NULL,
  NAME VARCHAR(40),
  AMOUNT NUMERIC(10,2)
);
CREATE UNIQUE INDEX PK_ITEMS ON ITEMS (ID);
