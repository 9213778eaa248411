#pragma once

// A readable, seekable byte stream over a file or over bytes in memory.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "runtime/include/CefBase.h"
#include "runtime/include/CefString.h"

class CefStreamReader : public virtual CefBaseRefCounted {
 public:
  // Null when the file cannot be opened.
  static CefRefPtr<CefStreamReader> CreateForFile(const CefString& file_name);
  // Over a copy of the bytes.
  static CefRefPtr<CefStreamReader> CreateForData(const void* data, std::size_t size);

  // Reads up to n items of size bytes; returns how many whole items were read.
  virtual std::size_t Read(void* ptr, std::size_t size, std::size_t n) = 0;
  // whence: SEEK_SET, SEEK_CUR or SEEK_END; 0 on success.
  virtual int Seek(std::int64_t offset, int whence) = 0;
  virtual std::int64_t Tell() = 0;
  // Non-zero at the end of the stream.
  virtual int Eof() = 0;
  virtual bool MayBlock() = 0;
};
