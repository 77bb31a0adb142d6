// ado/constants.h: the ADO enumerations and error codes of the database layer.
//
// Values are those of ActiveX Data Objects and OLE DB, so that code written against ADO
// keeps its numbers.
#pragma once

#include "comrt/hresult.h"

namespace ado {

enum ConnectOptionEnum : long { adConnectUnspecified = -1, adAsyncConnect = 16 };
// All bits are set, so Connection::Run compares options with it before testing the
// adExecuteNoRecords bit; otherwise -1 would read as that flag.
inline constexpr long adOptionUnspecified = -1;

// Connection::Execute takes the low four bits of its options as the command type (-1 counts as
// adCmdText) and raises adErrInvalidArgument for any kind but adCmdText or adCmdUnknown; e.g. 0x84
// gives 4, adCmdStoredProc, which is refused.
enum CommandTypeEnum : long {
  adCmdUnspecified = -1,
  adCmdText = 1,
  adCmdTable = 2,
  adCmdStoredProc = 4,
  adCmdUnknown = 8,
};

// These flags sit above the command type's four bits, so one options value carries both: adCmdText
// | adExecuteNoRecords is 0x81, and Run then drops any cursor and returns no recordset.
enum ExecuteOptionEnum : long {
  adAsyncExecute = 0x10,
  adAsyncFetch = 0x20,
  adAsyncFetchNonBlocking = 0x40,
  adExecuteNoRecords = 0x80,
};

// OpenSchema marks each rowset it builds adUseClient, as all its rows are held in memory.
enum CursorLocationEnum : long { adUseServer = 2, adUseClient = 3 };

enum CursorTypeEnum : long {
  adOpenUnspecified = -1,
  adOpenForwardOnly = 0,
  adOpenKeyset = 1,
  adOpenDynamic = 2,
  adOpenStatic = 3,
};

enum LockTypeEnum : long {
  adLockUnspecified = -1,
  adLockReadOnly = 1,
  adLockPessimistic = 2,
  adLockOptimistic = 3,
  adLockBatchOptimistic = 4,
};

// Connection::State answers adStateOpen exactly while a backend is held.
enum ObjectStateEnum : long { adStateClosed = 0, adStateOpen = 1 };

// Connection::OpenSchema answers only these five; any other number raises
// adErrFeatureNotAvailable.
enum SchemaEnum : long {
  adSchemaColumns = 4,
  adSchemaIndexes = 12,
  adSchemaSchemata = 17,
  adSchemaTables = 20,
  adSchemaForeignKeys = 27,
};

// OLE DB type codes (DBTYPE), as Field::Type and the DATA_TYPE column of the columns
// rowset report them.
enum DataTypeEnum : long {
  adEmpty = 0,
  adSmallInt = 2,
  adInteger = 3,
  adSingle = 4,
  adDouble = 5,
  adCurrency = 6,
  adDate = 7,
  adBSTR = 8,
  adIDispatch = 9,
  adError = 10,
  adBoolean = 11,
  adVariant = 12,
  adIUnknown = 13,
  adDecimal = 14,
  adTinyInt = 16,
  adUnsignedTinyInt = 17,
  adUnsignedSmallInt = 18,
  adUnsignedInt = 19,
  adBigInt = 20,
  adUnsignedBigInt = 21,
  adFileTime = 64,
  adGUID = 72,
  adBinary = 128,
  adChar = 129,
  // OpenSchema declares each of its text columns with this type and VT_BSTR.
  adWChar = 130,
  adNumeric = 131,
  adUserDefined = 132,
  adDBDate = 133,
  adDBTime = 134,
  adDBTimeStamp = 135,
  adChapter = 136,
  adPropVariant = 138,
  adVarNumeric = 139,
};

// ADO's own errors (facility 10) and the OLE DB errors this layer raises.
inline constexpr HRESULT adErrInvalidArgument = static_cast<HRESULT>(0x800A0BB9u);      // 3001
// Each is 0x800A0000 plus the ADO number: 3021 is 0x0BCD, giving 0x800A0BCD.
inline constexpr HRESULT adErrNoCurrentRecord = static_cast<HRESULT>(0x800A0BCDu);      // 3021
inline constexpr HRESULT adErrIllegalOperation = static_cast<HRESULT>(0x800A0C93u);     // 3219
inline constexpr HRESULT adErrFeatureNotAvailable = static_cast<HRESULT>(0x800A0CB3u);  // 3251
inline constexpr HRESULT adErrItemNotFound = static_cast<HRESULT>(0x800A0CC1u);         // 3265
inline constexpr HRESULT adErrObjectClosed = static_cast<HRESULT>(0x800A0E78u);         // 3704
inline constexpr HRESULT adErrObjectOpen = static_cast<HRESULT>(0x800A0E79u);           // 3705
inline constexpr HRESULT adErrProviderNotFound = static_cast<HRESULT>(0x800A0E7Au);     // 3706
inline constexpr HRESULT adErrInvalidConnection = static_cast<HRESULT>(0x800A0E7Du);    // 3709

// These equal the kHr constants of Backend.h bit for bit, so a Diagnostic number thrown by a
// backend compares equal to them.
inline constexpr HRESULT DB_E_CANTCONVERTVALUE = static_cast<HRESULT>(0x80040E07u);
inline constexpr HRESULT DB_E_ERRORSINCOMMAND = static_cast<HRESULT>(0x80040E14u);
inline constexpr HRESULT DB_E_INTEGRITYVIOLATION = static_cast<HRESULT>(0x80040E2Fu);
inline constexpr HRESULT DB_E_CONCURRENCYVIOLATION = static_cast<HRESULT>(0x80040E38u);
inline constexpr HRESULT DB_E_CANCELED = static_cast<HRESULT>(0x80040E4Eu);
inline constexpr HRESULT DB_SEC_E_AUTH_FAILED = static_cast<HRESULT>(0x80040E4Du);
inline constexpr HRESULT XACT_E_NOTRANSACTION = static_cast<HRESULT>(0x8004D00Eu);
inline constexpr HRESULT XACT_E_XTIONEXISTS = static_cast<HRESULT>(0x8004D013u);
inline constexpr HRESULT XACT_E_ABORTED = static_cast<HRESULT>(0x8004D019u);

}  // namespace ado
