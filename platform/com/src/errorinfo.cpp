// Per-thread error info, the error object, and com::ComError.
#include "comrt/errorinfo.h"

#include "comrt/dispatch.h"
#include "comrt/object.h"

namespace {

// The error object: written through ICreateErrorInfo, read through IErrorInfo.
class ErrorObject final : public com::Object<IErrorInfo, ICreateErrorInfo> {
 public:
  HRESULT GetGUID(GUID* p) override { return p ? (*p = guid_, S_OK) : E_POINTER; }
  HRESULT GetSource(BSTR* p) override { return Out(source_, p); }
  HRESULT GetDescription(BSTR* p) override { return Out(description_, p); }
  HRESULT GetHelpFile(BSTR* p) override { return Out(helpFile_, p); }
  HRESULT GetHelpContext(uint32_t* p) override { return p ? (*p = helpContext_, S_OK) : E_POINTER; }

  HRESULT SetGUID(REFGUID g) override { guid_ = g; return S_OK; }
  HRESULT SetSource(LPOLESTR s) override { source_ = s; return S_OK; }
  HRESULT SetDescription(LPOLESTR s) override { description_ = s; return S_OK; }
  HRESULT SetHelpFile(LPOLESTR s) override { helpFile_ = s; return S_OK; }
  HRESULT SetHelpContext(uint32_t c) override { helpContext_ = c; return S_OK; }

 private:
  static HRESULT Out(const com::Bstr& s, BSTR* p) {
    if (!p) return E_POINTER;
    *p = s.IsNull() ? nullptr : s.copy();
    return S_OK;
  }
  GUID guid_ = GUID_NULL;
  com::Bstr source_, description_, helpFile_;
  uint32_t helpContext_ = 0;
};

// The calling thread's error info; released when the thread ends.
struct ErrorSlot {
  IErrorInfo* info = nullptr;
  ~ErrorSlot() {
    if (info) info->Release();
  }
};
thread_local ErrorSlot tSlot;

std::string TakeText(HRESULT (IErrorInfo::*get)(BSTR*), IErrorInfo* info) {
  BSTR b = nullptr;
  if (FAILED((info->*get)(&b))) return {};
  com::Bstr owned(b, false);
  return owned.str();
}

}  // namespace

HRESULT SetErrorInfo(ULONG, IErrorInfo* perrinfo) {
  if (perrinfo) perrinfo->AddRef();
  IErrorInfo* old = tSlot.info;
  tSlot.info = perrinfo;
  if (old) old->Release();
  return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = tSlot.info;
  tSlot.info = nullptr;
  return *pperrinfo ? S_OK : S_FALSE;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
  if (!pperrinfo) return E_INVALIDARG;
  *pperrinfo = new ErrorObject;
  return S_OK;
}

void ClearExcepInfo(EXCEPINFO* pei) {
  if (!pei) return;
  SysFreeString(pei->bstrSource);
  SysFreeString(pei->bstrDescription);
  SysFreeString(pei->bstrHelpFile);
  *pei = EXCEPINFO{};
}

namespace com {

std::string TakeErrorDescription() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return std::string();
  Bstr text;
  info->GetDescription(text.GetAddress());
  info->Release();
  return text.str();
}

HRESULT SetError(HRESULT hr, const std::string& description, const std::string& source, REFGUID iid) {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create))) return hr;
  create->SetGUID(iid);
  create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
  create->SetSource(const_cast<LPOLESTR>(source.c_str()));
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
  return hr;
}

ComError::ComError(HRESULT hr, IErrorInfo* perrinfo, bool addRef)
    : hr_(hr), info_(perrinfo), message_(HResultMessage(hr)) {
  if (info_) {
    if (addRef) info_->AddRef();
    description_ = TakeText(&IErrorInfo::GetDescription, info_);
    source_ = TakeText(&IErrorInfo::GetSource, info_);
    helpFile_ = TakeText(&IErrorInfo::GetHelpFile, info_);
    info_->GetHelpContext(&helpContext_);
    info_->GetGUID(&guid_);
  }
}

ComError::ComError(HRESULT hr, std::string description, std::string source)
    : hr_(hr), description_(std::move(description)), source_(std::move(source)), message_(HResultMessage(hr)) {}

ComError::ComError(const ComError& o)
    : std::exception(o),
      hr_(o.hr_),
      info_(o.info_),
      description_(o.description_),
      source_(o.source_),
      helpFile_(o.helpFile_),
      message_(o.message_),
      helpContext_(o.helpContext_),
      guid_(o.guid_) {
  if (info_) info_->AddRef();
}

ComError& ComError::operator=(const ComError& o) {
  if (this != &o) {
    if (o.info_) o.info_->AddRef();
    if (info_) info_->Release();
    hr_ = o.hr_;
    info_ = o.info_;
    description_ = o.description_;
    source_ = o.source_;
    helpFile_ = o.helpFile_;
    message_ = o.message_;
    helpContext_ = o.helpContext_;
    guid_ = o.guid_;
  }
  return *this;
}

ComError::~ComError() {
  if (info_) info_->Release();
}

const char* ComError::what() const noexcept {
  return description_.empty() ? message_.c_str() : description_.c_str();
}

HRESULT ComError::WCodeToHRESULT(uint16_t wCode) noexcept {
  return wCode >= 0xFE00 ? static_cast<HRESULT>(0x8004FFFFu) : static_cast<HRESULT>(0x80040200u + wCode);
}

uint16_t ComError::HRESULTToWCode(HRESULT hr) noexcept {
  const uint32_t u = static_cast<uint32_t>(hr);
  return (u >= 0x80040200u && u <= 0x8004FFFFu) ? static_cast<uint16_t>(u - 0x80040200u) : 0;
}

void ThrowComError(HRESULT hr) { throw ComError(hr); }

void ThrowComError(HRESULT hr, IUnknown* obj, REFIID iid) {
  IErrorInfo* info = nullptr;
  ISupportErrorInfo* support = nullptr;
  if (obj && SUCCEEDED(obj->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)))) {
    if (support->InterfaceSupportsErrorInfo(iid) == S_OK && GetErrorInfo(0, &info) != S_OK) info = nullptr;
    support->Release();
  }
  throw ComError(hr, info, false);
}

}  // namespace com
