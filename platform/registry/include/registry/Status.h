// Status: the outcome of a registry operation, a code to test and a line to show.
#pragma once

#include <string>
#include <utility>

namespace registry {

enum class StatusCode {
  kOk,
  kNotFound,      // the key (or the value to delete) does not exist
  kInvalidName,   // a key path, key name or value text the store cannot hold
  kReadOnly,      // a change through a key opened for reading
  kHasSubkeys,    // DeleteKey of a key that still has subkeys (use DeleteTree)
  kBadFile,       // the registry file is malformed; nothing was written
  kNotRegularFile,  // the registry file is a directory, a device, a FIFO or a socket; nothing was read
  kFileTooLarge,    // the registry file holds more than kMaxFileBytes; nothing was read
  kIoError,       // the file, its lock or its temporary file failed
};

class Status {
 public:
  Status() = default;
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}

  bool Ok() const { return code_ == StatusCode::kOk; }
  StatusCode Code() const { return code_; }
  // What failed, with what input; empty when Ok.
  const std::string& Message() const { return message_; }

 private:
  StatusCode code_ = StatusCode::kOk;
  std::string message_;
};

}  // namespace registry
