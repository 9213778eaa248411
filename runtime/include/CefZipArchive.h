#pragma once

// The files of a ZIP archive read into memory (with minizip).
//
// Entry names: an entry is found by its path inside the archive exactly as stored, with "/"
// between folders, compared byte for byte (case-sensitive, no leading "/", no "./" or ".."
// resolution). Folder entries are skipped. With overwriteExisting false, a name that is already
// loaded keeps its first file. Encrypted entries are not supported (the system's minizip reads
// no encrypted data): an archive that holds one loads nothing, whatever the password.

#include <cstddef>
#include <map>

#include "runtime/include/CefBase.h"
#include "runtime/include/CefStreamReader.h"
#include "runtime/include/CefString.h"

class CefZipArchive : public CefBaseRefCounted {
 public:
  class File : public virtual CefBaseRefCounted {
   public:
    virtual const unsigned char* GetData() = 0;
    virtual std::size_t GetDataSize() = 0;
    virtual CefRefPtr<CefStreamReader> GetStreamReader() = 0;
  };
  using FileMap = std::map<CefString, CefRefPtr<File>>;

  CefZipArchive();
  ~CefZipArchive() override;
  CefZipArchive(const CefZipArchive&) = delete;
  CefZipArchive& operator=(const CefZipArchive&) = delete;

  // Reads every file entry of the archive in the stream; returns how many were added. An
  // archive that cannot be read (not a ZIP, an encrypted or damaged entry) adds nothing and
  // logs the reason as a runtime error.
  std::size_t Load(CefRefPtr<CefStreamReader> stream, const CefString& password, bool overwriteExisting);
  void Clear();
  std::size_t GetFileCount() const;
  bool HasFile(const CefString& fileName) const;
  CefRefPtr<File> GetFile(const CefString& fileName) const;
  bool RemoveFile(const CefString& fileName);
  std::size_t GetFiles(FileMap& map) const;

  IMPLEMENT_REFCOUNTING(CefZipArchive);

 private:
  FileMap contents_;
};
