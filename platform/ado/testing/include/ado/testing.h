// ado/testing.h: hooks that let tests of code above this layer provoke its rare failures.
// Test support only (the target adodb_testing): the production library has the seams, not
// these setters.
#pragma once

#include <functional>
#include <string>

#include "comrt/hresult.h"

namespace ado::testing {

// Replaces what Connection::Version answers; the hook may throw com::ComError.  An empty
// function restores the normal answer.
void SetVersionHook(std::function<std::string()> hook);

// Replaces what Connection::DbmsName answers for an open connection (another database's
// name over the SQLite files of the tests).  An empty function restores the normal answer.
void SetDbmsNameHook(std::function<std::string()> hook);

// Called by CreateConnection and CreateRecordset with "ADODB.Connection" or
// "ADODB.Recordset"; a failing HRESULT is returned instead of a new object.  An empty
// function restores normal creation.
void SetCreateHook(std::function<HRESULT(const char* progId)> hook);

// Called with the text of every statement a connection or recordset is about to send (a
// connection's statement with bound values as "<text> with values (1, 'a', Null)"); a
// non-empty SQLSTATE fails that statement with it, as the database would (the statement is
// not sent).  "<SQLSTATE> rollback" also rolls back the open transaction first and goes on
// in a new one, as a driver that rolls back the whole transaction on a statement error;
// "<SQLSTATE> ended" sends ROLLBACK beneath the driver first, as SQLite rolls a transaction
// back by itself after an I/O error or a full disk.
// Before a commit the hook is asked with "COMMIT": a SQLSTATE fails the commit, and "dead"
// lets it run and then has the driver report the connection dead.  An empty function sends
// every statement.
void SetStatementHook(std::function<std::string(const std::string& sql)> hook);

// Asked before a connection begins a transaction; a non-empty SQLSTATE fails BeginTrans
// with it, as a database that cannot take the transaction's lock does (no transaction is
// open).  An empty function lets every transaction begin.
void SetBeginHook(std::function<std::string()> hook);

}  // namespace ado::testing
