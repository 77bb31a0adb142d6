// comrt/errorinfo.h: per-thread error info and com::ComError, the one
// exception type for failed COM calls.
#pragma once

#include <exception>
#include <string>

#include "comrt/bstr.h"
#include "comrt/guid.h"
#include "comrt/hresult.h"
#include "comrt/unknown.h"

inline constexpr IID IID_IErrorInfo = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ICreateErrorInfo = {0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
inline constexpr IID IID_ISupportErrorInfo = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

struct IErrorInfo : IUnknown {
  static constexpr IID iid = IID_IErrorInfo;
  virtual HRESULT GetGUID(GUID* pGUID) = 0;
  virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
  virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
  virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetHelpContext(uint32_t* pdwHelpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
  static constexpr IID iid = IID_ICreateErrorInfo;
  virtual HRESULT SetGUID(REFGUID rguid) = 0;
  virtual HRESULT SetSource(LPOLESTR szSource) = 0;
  virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
  virtual HRESULT SetHelpContext(uint32_t dwHelpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

struct ISupportErrorInfo : IUnknown {
  static constexpr IID iid = IID_ISupportErrorInfo;
  // S_OK when the object sets error info for failures of interface riid.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

// Sets (perrinfo non-null) or clears the calling thread's error info.
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Hands over the calling thread's error info and clears it; S_FALSE and a
// null *pperrinfo when there is none.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
// A fresh error object; query it for IErrorInfo to pass to SetErrorInfo.
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);

namespace com {

// The description of the calling thread's error info, which it takes (the
// thread has none afterwards); "" when there is none: what a caller prints
// of a call that failed.
std::string TakeErrorDescription();

// Builds an error object from the texts and makes it the thread's error
// info; answers hr so that a method can `return SetError(hr, ...)`.
HRESULT SetError(HRESULT hr, const std::string& description, const std::string& source = {},
                 REFGUID iid = GUID_NULL);

// The exception for a failed COM call, in the manner of the platform's
// _com_error: the HRESULT, the description and source from error info when
// there was any, and the system text of the HRESULT.
class ComError : public std::exception {
 public:
  // perrinfo may be null; with addRef false the reference is adopted.
  explicit ComError(HRESULT hr, IErrorInfo* perrinfo = nullptr, bool addRef = false);
  ComError(HRESULT hr, std::string description, std::string source = {});
  ComError(const ComError&);
  ComError& operator=(const ComError&);
  ~ComError() override;

  HRESULT Error() const noexcept { return hr_; }
  // Error code in the 0x0200..0xFFFF interface range, or 0.
  uint16_t WCode() const noexcept { return HRESULTToWCode(hr_); }
  // The error info's texts ("" when there was none).
  const std::string& Description() const noexcept { return description_; }
  const std::string& Source() const noexcept { return source_; }
  const std::string& HelpFile() const noexcept { return helpFile_; }
  uint32_t HelpContext() const noexcept { return helpContext_; }
  const GUID& Guid() const noexcept { return guid_; }
  // The system text of Error(), with the "IDispatch error #n" and
  // "Unknown error 0x%08X" fallbacks.
  const char* ErrorMessage() const noexcept { return message_.c_str(); }
  // The error info object, if any (no new reference).
  IErrorInfo* ErrorInfo() const noexcept { return info_; }
  // Description when there is one, otherwise ErrorMessage().
  const char* what() const noexcept override;

  static HRESULT WCodeToHRESULT(uint16_t wCode) noexcept;
  static uint16_t HRESULTToWCode(HRESULT hr) noexcept;

 private:
  HRESULT hr_;
  IErrorInfo* info_ = nullptr;
  std::string description_, source_, helpFile_, message_;
  uint32_t helpContext_ = 0;
  GUID guid_ = GUID_NULL;
};

// Throws ComError for hr alone (the thread's error info is left alone: it
// may belong to an earlier call).
[[noreturn]] void ThrowComError(HRESULT hr);
// Throws ComError for a failed call of obj through interface iid, with the
// thread's error info when obj says through ISupportErrorInfo that it sets
// it for that interface.
[[noreturn]] void ThrowComError(HRESULT hr, IUnknown* obj, REFIID iid);
// Throws when FAILED(hr); answers hr otherwise.
inline HRESULT Check(HRESULT hr) {
  if (FAILED(hr)) ThrowComError(hr);
  return hr;
}

}  // namespace com
