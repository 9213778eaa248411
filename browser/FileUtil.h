#pragma once

// Small file helpers of the browser host.

#include <cstddef>
#include <limits>
#include <string>

namespace client::file_util {

// Reads the file's bytes into contents (when given; cleared first), never more than max_size
// of them. False when the file cannot be opened or read, when it is longer than max_size (the
// first max_size bytes are then in contents), or when called on the runtime's UI or IO thread,
// which must not touch files.
bool ReadFileToString(const std::string& path, std::string* contents,
                      std::size_t max_size = std::numeric_limits<std::size_t>::max());

// The text after the last "." of the path; empty when there is none.
std::string GetFileExtension(const std::string& path);

}  // namespace client::file_util

namespace client {

// The folder of the application's resources: the bundle's resource folder ("Contents/Resources"
// of the application bundle, or the executable's own folder outside one).
bool GetResourceDir(std::string& dir);

// Appends the bytes of the resource file `name` to data; false when it cannot be opened.
bool LoadBinaryResource(const char* name, std::string& data);

}  // namespace client
