// Interfaces of the out-of-process tests and the kits that carry them: the
// argument kinds of real server interfaces (integers, VARIANT_BOOL, nullable
// BSTR, large byte buffers, records with nested lists, interface references).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comrt/com.h"

namespace comtest {

inline constexpr IID IID_ITestServer = {0x3C51A7E0, 0x2F6B, 0x4D1A, {0x8E, 0x33, 0x10, 0x6F, 0xA2, 0x5C, 0x91, 0x01}};
inline constexpr IID IID_ITestCallback = {0x3C51A7E0, 0x2F6B, 0x4D1A, {0x8E, 0x33, 0x10, 0x6F, 0xA2, 0x5C, 0x91, 0x02}};
inline constexpr IID IID_ITestEvents = {0x3C51A7E0, 0x2F6B, 0x4D1A, {0x8E, 0x33, 0x10, 0x6F, 0xA2, 0x5C, 0x91, 0x03}};

// Classes of the test server program; its command line says how it runs.
inline constexpr CLSID CLSID_TestServer = {0x3C51A7E0, 0x2F6B, 0x4D1A, {0x8E, 0x33, 0x10, 0x6F, 0xA2, 0x5C, 0x92, 0x01}};
inline constexpr CLSID CLSID_TestStaServer = {0x3C51A7E0, 0x2F6B, 0x4D1A, {0x8E, 0x33, 0x10, 0x6F, 0xA2, 0x5C, 0x92, 0x02}};
inline constexpr CLSID CLSID_TestLateServer = {0x3C51A7E0, 0x2F6B, 0x4D1A, {0x8E, 0x33, 0x10, 0x6F, 0xA2, 0x5C, 0x92, 0x03}};
inline constexpr CLSID CLSID_TestSilentServer = {0x3C51A7E0, 0x2F6B, 0x4D1A, {0x8E, 0x33, 0x10, 0x6F, 0xA2, 0x5C, 0x92, 0x04}};
inline constexpr CLSID CLSID_TestQuitter = {0x3C51A7E0, 0x2F6B, 0x4D1A, {0x8E, 0x33, 0x10, 0x6F, 0xA2, 0x5C, 0x92, 0x05}};
inline constexpr CLSID CLSID_TestMissing = {0x3C51A7E0, 0x2F6B, 0x4D1A, {0x8E, 0x33, 0x10, 0x6F, 0xA2, 0x5C, 0x92, 0x06}};
inline constexpr CLSID CLSID_TestStopping = {0x3C51A7E0, 0x2F6B, 0x4D1A, {0x8E, 0x33, 0x10, 0x6F, 0xA2, 0x5C, 0x92, 0x09}};
inline constexpr CLSID CLSID_TestUnregistered = {0x3C51A7E0, 0x2F6B, 0x4D1A, {0x8E, 0x33, 0x10, 0x6F, 0xA2, 0x5C, 0x92, 0x07}};

// A record with a nested list, as meta-information records have.
struct TestRecord {
  int32_t id = 0;
  com::Bstr name;  // may be null
  VARIANT_BOOL flag = VARIANT_FALSE;
  std::vector<int32_t> values;
};

struct TestInfo {
  uint32_t pid = 0;
  VARIANT_BOOL singleThreaded = VARIANT_FALSE;
  VARIANT_BOOL onMainThread = VARIANT_FALSE;      // the call ran on the apartment's thread
  VARIANT_BOOL createdAfterResume = VARIANT_FALSE;
  int32_t sleepers = 0;                           // calls now waiting in Sleep
};

struct ITestCallback : IUnknown {
  static constexpr IID iid = IID_ITestCallback;
  virtual HRESULT Call(int32_t n, int32_t* result) = 0;

 protected:
  ~ITestCallback() = default;
};

struct ITestEvents : IUnknown {
  static constexpr IID iid = IID_ITestEvents;
  virtual HRESULT OnEvent(int32_t index, BSTR text) = 0;

 protected:
  ~ITestEvents() = default;
};

struct ITestServer : IUnknown {
  static constexpr IID iid = IID_ITestServer;
  // Hands every value back; a null text stays null.
  virtual HRESULT Echo(int32_t i, uint32_t u, VARIANT_BOOL b, BSTR s, int32_t* io, uint32_t* uo, VARIANT_BOOL* bo,
                       BSTR* so) = 0;
  // Answers a checksum of the bytes and size bytes made from seed.
  virtual HRESULT Buffer(int32_t size, const unsigned char* data, uint32_t* checksum, int32_t outSize, uint8_t seed,
                         std::vector<uint8_t>* out) = 0;
  // Answers the records in reverse order with each value doubled.
  virtual HRESULT Records(const std::vector<TestRecord>& in, std::vector<TestRecord>* out) = 0;
  // Sets error info (description, source "ComTest.Server", this interface) and answers hr.
  virtual HRESULT Fail(HRESULT hr, BSTR description) = 0;
  // Waits until Wake or ms milliseconds; woken says which.
  virtual HRESULT Sleep(uint32_t ms, VARIANT_BOOL* woken) = 0;
  // Ends the running Sleeps; S_FALSE when none is running.  Immediate.
  virtual HRESULT Wake() = 0;
  // Calls the callback during the call and answers its result.
  virtual HRESULT CallBack(ITestCallback* cb, int32_t n, int32_t* result) = 0;
  virtual HRESULT GetInfo(TestInfo* info) = 0;
  // Fires OnEvent(0..count-1, "event i") to the connected sinks.
  virtual HRESULT Fire(int32_t count) = 0;
  // Creates a partner server of another process by ProgID and keeps it.
  virtual HRESULT StartPartner(BSTR progId, uint32_t* partnerPid) = 0;
  // Has the partner call back into this server during its call: answers
  // the partner's result of CallBack with this server's own callback (n * 3).
  virtual HRESULT PartnerCall(int32_t n, int32_t* result) = 0;
  virtual HRESULT PartnerSleep(uint32_t ms) = 0;
  virtual HRESULT ReleasePartner() = 0;
  // Appends text to the file at path: a call whose effect shows how often it ran.
  virtual HRESULT Append(BSTR path, BSTR text) = 0;
  // As CallBack, and says how many calls were waiting in Sleep as it began.
  // Immediate.
  virtual HRESULT CallBackAtOnce(ITestCallback* cb, int32_t n, int32_t* result, int32_t* sleepers) = 0;

 protected:
  ~ITestServer() = default;
};

// Registers the kits of the three interfaces (once; both processes call it).
void RegisterTestKits();

}  // namespace comtest
