// System texts of the HRESULTs this runtime and its users raise.
#include "comrt/hresult.h"

#include <cstdio>

namespace com {
namespace {

struct Message {
  HRESULT hr;
  const char* text;
};

// The texts the platform's message table gives for these codes.
const Message kMessages[] = {
    {S_OK, "The operation completed successfully."},
    {S_FALSE, "Incorrect function."},
    {E_UNEXPECTED, "Catastrophic failure"},
    {E_NOTIMPL, "Not implemented"},
    {E_NOINTERFACE, "No such interface supported"},
    {E_POINTER, "Invalid pointer"},
    {E_ABORT, "Operation aborted"},
    {E_FAIL, "Unspecified error"},
    {E_PENDING, "The data necessary to complete this operation is not yet available."},
    {E_ACCESSDENIED, "Access is denied."},
    {E_HANDLE, "The handle is invalid."},
    {E_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
    {E_INVALIDARG, "The parameter is incorrect."},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
    {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
    {REGDB_E_READREGDB, "Could not read key from registry"},
    {REGDB_E_CLASSNOTREG, "Class not registered"},
    {REGDB_E_IIDNOTREG, "Interface not registered"},
    {CONNECT_E_NOCONNECTION, "The connection does not exist."},
    {MK_E_CONNECTMANUALLY, "Operation unavailable"},
    {MK_E_EXCEEDEDDEADLINE, "Operation unavailable"},
    {MK_E_UNAVAILABLE, "Operation unavailable"},
    {MK_E_SYNTAX, "Invalid syntax"},
    {MK_E_NOOBJECT, "No object for moniker"},
    {MK_E_NOTBOUND, "Moniker is not bound"},
    {MK_E_CANTOPENFILE, "Moniker cannot open file"},
    {CO_E_NOTINITIALIZED, "CoInitialize has not been called."},
    {CO_E_ALREADYINITIALIZED, "CoInitialize has already been called."},
    {CO_E_CLASSSTRING, "Invalid class string"},
    {CO_E_APPNOTFOUND, "Application not found"},
    {CO_E_DLLNOTFOUND, "DLL for class not found"},
    {CO_E_ERRORINDLL, "Error in the DLL"},
    {CO_E_OBJNOTREG, "Object is not registered"},
    {CO_E_OBJISREG, "Object is already registered"},
    {CO_E_OBJNOTCONNECTED, "Object is not connected to server"},
    {CO_E_NOT_SUPPORTED, "This operation is not supported"},
    {CO_E_SERVER_EXEC_FAILURE, "Server execution failed"},
    {CO_E_SERVER_STOPPING, "Object server is stopping when OLE service contacts it"},
    {RPC_E_CALL_REJECTED, "Call was rejected by callee."},
    {RPC_E_CALL_CANCELED, "Call was canceled by the message filter."},
    {RPC_E_SYS_CALL_FAILED, "System call failed."},
    {RPC_E_SERVERFAULT, "The server threw an exception."},
    {RPC_E_CHANGED_MODE, "Cannot change thread mode after it is set."},
    {RPC_E_DISCONNECTED, "The object invoked has disconnected from its clients."},
    {RPC_E_SERVERCALL_RETRYLATER, "The message filter indicated that the application is busy."},
    {RPC_E_WRONG_THREAD, "The application called an interface that was marshalled for a different thread."},
    {RPC_E_TIMEOUT, "This operation returned because the timeout period expired."},
    {RPC_E_UNEXPECTED, "An internal error occurred."},
    {RPC_S_SERVER_UNAVAILABLE, "The RPC server is unavailable."},
    {RPC_S_CALL_FAILED, "The remote procedure call failed."},
    {DISP_E_UNKNOWNINTERFACE, "Unknown interface."},
    {DISP_E_MEMBERNOTFOUND, "Member not found."},
    {DISP_E_PARAMNOTFOUND, "Parameter not found."},
    {DISP_E_TYPEMISMATCH, "Type mismatch."},
    {DISP_E_UNKNOWNNAME, "Unknown name."},
    {DISP_E_NONAMEDARGS, "No named arguments."},
    {DISP_E_BADVARTYPE, "Bad variable type."},
    {DISP_E_EXCEPTION, "Exception occurred."},
    {DISP_E_OVERFLOW, "Out of present range."},
    {DISP_E_BADINDEX, "Invalid index."},
    {DISP_E_UNKNOWNLCID, "Unknown language."},
    {DISP_E_ARRAYISLOCKED, "Memory is locked."},
    {DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
    {DISP_E_PARAMNOTOPTIONAL, "Parameter not optional."},
    {DISP_E_BADCALLEE, "Invalid callee."},
    {DISP_E_NOTACOLLECTION, "Does not support a collection."},
    {DISP_E_DIVBYZERO, "Division by zero."},
    {DISP_E_BUFFERTOOSMALL, "Buffer too small"},
    {TYPE_E_LIBNOTREGISTERED, "Library not registered."},
    {TYPE_E_ELEMENTNOTFOUND, "Element not found."},
    {TYPE_E_TYPEMISMATCH, "Type mismatch."},
    {TYPE_E_OUTOFBOUNDS, "Invalid number of arguments."},
    {TYPE_E_CANTLOADLIBRARY, "Error loading type library/DLL."},
};

}  // namespace

std::string HResultMessage(HRESULT hr) {
  for (const Message& m : kMessages)
    if (m.hr == hr) return m.text;
  const uint32_t u = static_cast<uint32_t>(hr);
  char buf[64];
  if (u >= 0x80040201u && u <= 0x8004FFFFu)
    std::snprintf(buf, sizeof buf, "IDispatch error #%u", u - 0x80040200u);
  else
    std::snprintf(buf, sizeof buf, "Unknown error 0x%08X", u);
  return buf;
}

}  // namespace com
