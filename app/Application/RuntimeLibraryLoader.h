#pragma once

#include <filesystem>
#include <string>

// Loads the browser runtime library at run time and keeps it loaded while the loader exists
// (the entry point keeps it for the whole run). The library's symbols become visible to the
// code loaded after it, and its interface version must equal the one this build expects.
class RuntimeLibraryLoader {
 public:
  RuntimeLibraryLoader() = default;
  ~RuntimeLibraryLoader();
  RuntimeLibraryLoader(const RuntimeLibraryLoader&) = delete;
  RuntimeLibraryLoader& operator=(const RuntimeLibraryLoader&) = delete;

  // The main process's form: loads the library at `path`. False when it cannot be loaded or is
  // not a runtime library of this interface version; error() then says why.
  bool LoadInMain(const std::filesystem::path& path);
  bool isLoaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

  // Where the bundle keeps the library, from the executable's folder:
  // <folder>/../Frameworks/Chromium Embedded Framework.framework/Chromium Embedded Framework.
  static std::filesystem::path frameworkPath(const std::filesystem::path& executableFolder);

 private:
  void* handle_ = nullptr;
  std::string error_;
};
