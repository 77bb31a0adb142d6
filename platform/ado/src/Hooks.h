// Hooks: the seams through which the tests' hooks (ado/testing.h, in the test support
// target adodb_testing) change what this layer answers. Unset in production: every
// answer is then the normal one.
#pragma once

#include <functional>
#include <string>

#include "comrt/hresult.h"

namespace ado::detail {

// What Connection::Version answers instead of its own answer; empty: the normal answer.
void SetVersionHook(std::function<std::string()> hook);

// What Connection::DbmsName answers for an open connection instead of its own answer;
// empty: the normal answer.
void SetDbmsNameHook(std::function<std::string()> hook);

// Asked by CreateConnection and CreateRecordset with the ProgID; a failing HRESULT is
// returned instead of a new object. Empty: normal creation.
void SetCreateHook(std::function<HRESULT(const char* progId)> hook);

// Asked with every statement's text before it runs (a connection's bound values after it:
// "<text> with values (1, 'a', Null)"); a non-empty answer is a SQLSTATE
// with which the statement fails instead of running. Empty: every statement runs.
void SetStatementHook(std::function<std::string(const std::string& sql)> hook);

// Asked before a transaction begins; a non-empty answer is a SQLSTATE with which the
// begin fails (no transaction is open). Empty: every transaction begins.
void SetBeginHook(std::function<std::string()> hook);

}  // namespace ado::detail
