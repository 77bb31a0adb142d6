// OleDBMessages: the plug-in's message catalogue "OleDBMsgFile" and
// AnalyseError, which turns a failure of the database layer into a status.
#ifndef ZEPOLEDB_OLEDBMESSAGES_H
#define ZEPOLEDB_OLEDBMESSAGES_H

#include <string>

#include "ZEPStatus.h"
#include "ado/ado.h"

namespace com {
class ComError;
}
class ZEPMessage;

// The plug-in's own message numbers.
enum OleDBMessageNumber {
  OleDBMsgVersion = 6001,       // the database layer is missing or older than 2.1
  OleDBMsgProvider = 6002,      // the provider is neither Oracle nor SQLServer
  OleDBMsgNoRowUpdated = 6003,  // an update matched no row
  OleDBMsgBinaryColumn = 6004,  // (const char* table, const char* column) a binary column left out
  OleDBMsgTextCut = 6005,       // (const char* attribute) a text cut at a NUL character
  OleDBMsgBadDate = 6006,       // (const char* attribute, const char* value) a date that cannot be read
  OleDBMsgBadFloat = 6007,      // (const char* attribute, const char* value) infinity or NaN refused
  OleDBMsgDateFraction = 6008,  // (const char* attribute, const char* value) fractions of a second dropped
  OleDBMsgDateIsNoDate = 6009,  // (const char* attribute, const char* value) 1970-01-01 00:00:00 UTC
  OleDBMsgDateMayBeInfinity = 6010,  // (const char* attribute) 9999-12-31 23:59:59 from PostgreSQL
  OleDBMsgNumberRounded = 6011,  // (const char* attribute, const char* value, const char* kept) digits lost
  OleDBMsgNoSchema = 6012,       // (const char* schema) the User names no schema of the database
  OleDBMsgTypeNotCarried = 6013,  // (const char* table, const char* column, const char* type) a type not carried
  OleDBMsgConnectionLost = 6020,  // (const char* connection, const char* sqlState) the step ends
};

class OleDBMessages {
 public:
  // Opens "OleDBMsgFile" in prmLanguage from the folder of the plug-in's own
  // file, closing any catalogue open before. A null or empty language is
  // taken as "ENU".
  static void Open(const char* prmLanguage);
  static void Close();
  // The open catalogue, or null.
  static ZEPMessage* Get();
  // The text of a plug-in message; without an open catalogue a text that
  // names the number.
  static std::string Text(int prmNumber);
  // The text of a plug-in message formatted with the arguments its number
  // takes (see OleDBMessageNumber).
  static std::string Format(int prmNumber, ...);
  // The conversions of the arguments each number takes ("%s%s"; "" for none).
  static const char* Arguments(int prmNumber);
  // The folder of the plug-in's file, with a trailing '/'.
  static std::string ModuleDirectory();
};

// Error 3016; with no provider errors it carries the contexts "Error" (the
// HRESULT as "0x%x"), "Description", "ErrorMessage" and "Source"; otherwise
// one Error 3059 per provider error with "ErrorMessage", "Error",
// "Description", "NativeError", "Source" and "SQLState". prmErrors may be
// null (no connection object to ask).
ZEPStatus AnalyseError(const com::ComError& prmError, const ado::ErrorsPtr& prmErrors);

// When prmErrors say that the connection failed inside a transaction (SQLSTATE class 08,
// 57P01 to 57P04), adds Fatal 6020 naming prmConnection and that SQLSTATE to prmStatus:
// nothing more can be saved on that connection, and the step that uses it ends. A
// transaction the database rolled back on a live connection adds nothing: its batch is lost
// (its commit fails) and the transfer goes on in a new transaction.
void AddConnectionLost(ZEPStatus& prmStatus, const ado::ErrorsPtr& prmErrors, const std::string& prmConnection);

#endif  // ZEPOLEDB_OLEDBMESSAGES_H
