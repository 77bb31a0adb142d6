// os_file over stdio, so that a failed open leaves errno to explain it.
#include "mvcore/os_file.h"

#include <cstdio>

struct os_file::Impl {
  std::FILE* file = nullptr;
};

os_file::os_file() : impl_(std::make_unique<Impl>()) {}

os_file::~os_file() { close(); }

bool os_file::open(const std::string& prmPath) {
  close();
  impl_->file = std::fopen(prmPath.c_str(), "wb");
  return impl_->file != nullptr;
}

bool os_file::is_open() const { return impl_->file != nullptr; }

bool os_file::write(const void* prmData, std::size_t prmSize) {
  if (impl_->file == nullptr) return false;
  return std::fwrite(prmData, 1, prmSize, impl_->file) == prmSize;
}

bool os_file::close() {
  if (impl_->file == nullptr) return true;
  bool ok = std::fflush(impl_->file) == 0;
  ok = std::fclose(impl_->file) == 0 && ok;
  impl_->file = nullptr;
  return ok;
}
