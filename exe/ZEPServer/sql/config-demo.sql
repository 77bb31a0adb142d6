-- A small demo configuration, added to a database made by config-schema.sql:
-- two component types on the adapter "OleDB", an instance of each on a
-- SQLite file of its own, and the profile "DemoTransfer" that copies the
-- table ITEMS of the first into the second, matched by the target's key;
-- then it moves the Sales customers of the simulated ERP (adapter "Y4",
-- bus component ERP100, installed by scripts/demo-erp.sh) into the table
-- CUSTOMERS of a third SQLite file.
--
-- @SOURCE_DB@, @TARGET_DB@ and @SALES_DB@ stand for the paths of the
-- instance databases; scripts/make-config-db.sh puts them in and makes the
-- files.
BEGIN;

INSERT INTO ZEP_CompType VALUES (1, 'DemoShop', 'OleDB');
INSERT INTO ZEP_CompType VALUES (2, 'DemoArchive', 'OleDB');
INSERT INTO ZEP_CompTypeCouple VALUES (1, 1, 2);

INSERT INTO ZEP_CompInstance VALUES (1, 1, 'Shop', '');
INSERT INTO ZEP_CompInstance VALUES (2, 2, 'Archive', '');
INSERT INTO ZEP_ConnectParam VALUES (1, 'Provider', 'SQLServer');
INSERT INTO ZEP_ConnectParam VALUES (1, 'Server', '@SOURCE_DB@');
INSERT INTO ZEP_ConnectParam VALUES (1, 'Database', 'main');
INSERT INTO ZEP_ConnectParam VALUES (2, 'Provider', 'SQLServer');
INSERT INTO ZEP_ConnectParam VALUES (2, 'Server', '@TARGET_DB@');
INSERT INTO ZEP_ConnectParam VALUES (2, 'Database', 'main');
INSERT INTO ZEP_CompInstCouple VALUES (1, 1, 2, 1);

-- ITEMS of the shop into ITEMS of the archive (direction 1: first type to
-- second), batches of 100; the field couples name the target's key
-- PK_ITEMS, so that a target row is found by its ID.
INSERT INTO ZEP_ClassCouple VALUES (1, 1, NULL, 'ITEMS', 'ITEMS', 1, 100, 100, '', '', 0, 0);
INSERT INTO ZEP_FieldCouple VALUES (1, 'ID', 'PK_ITEMS.ID', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (1, 'ID', 'ID', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (1, 'NAME', 'NAME', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (1, 'AMOUNT', 'AMOUNT', 3, 0);

-- The profile: one data transfer (resync, no delete, targets loaded all at
-- once), run on the instance couple; and a group that holds it.
INSERT INTO ZEP_Profile VALUES (1, 'DemoTransfer', 0, 2, 0);
INSERT INTO ZEP_DataTransfer VALUES (1, 1, 0, 3, 1);
INSERT INTO ZEP_Action VALUES (1, 1, 3, 1, 1);
INSERT INTO ZEP_CompInstProf VALUES (1, 1, 0, 1);
INSERT INTO ZEP_ProfGroup VALUES (1, 'DemoAll', 1);
INSERT INTO ZEP_ProfGroupMembr VALUES (1, 1, 0, 1);

-- The Sales customers of the ERP into CUSTOMERS (first type to second),
-- found by the target's key PK_CUSTOMERS; the profile's second action.
INSERT INTO ZEP_CompType VALUES (3, 'DemoErp', 'Y4');
INSERT INTO ZEP_CompType VALUES (4, 'DemoSales', 'OleDB');
INSERT INTO ZEP_CompTypeCouple VALUES (2, 3, 4);
INSERT INTO ZEP_CompInstance VALUES (3, 3, 'ERP100', '');
INSERT INTO ZEP_CompInstance VALUES (4, 4, 'Sales', '');
INSERT INTO ZEP_ConnectParam VALUES (3, 'Host', 'cn=ERP100,ou=buscomponents,o=zolta');
INSERT INTO ZEP_ConnectParam VALUES (4, 'Provider', 'SQLServer');
INSERT INTO ZEP_ConnectParam VALUES (4, 'Server', '@SALES_DB@');
INSERT INTO ZEP_ConnectParam VALUES (4, 'Database', 'main');
INSERT INTO ZEP_CompInstCouple VALUES (2, 3, 4, 2);
INSERT INTO ZEP_ClassCouple VALUES (2, 2, NULL, 'sales.Customer', 'CUSTOMERS', 1, 100, 100, '', '', 0, 0);
INSERT INTO ZEP_FieldCouple VALUES (2, 'CustNo', 'PK_CUSTOMERS.CustNo', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (2, 'CustNo', 'CustNo', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (2, 'CustName', 'CustName', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (2, 'Since', 'Since', 3, 0);
INSERT INTO ZEP_FieldCouple VALUES (2, 'Active', 'Active', 3, 0);
INSERT INTO ZEP_DataTransfer VALUES (2, 1, 0, 3, 2);
INSERT INTO ZEP_Action VALUES (2, 1, 3, 1, 2);
INSERT INTO ZEP_CompInstProf VALUES (1, 2, 0, 2);

INSERT INTO ZEP_Properties VALUES (1, '', 0, 'Demo', 'yes');

COMMIT;
