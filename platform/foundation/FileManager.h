#pragma once

#include "platform/foundation/DateFormatter.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace platform::foundation {

// File operations with the platform file manager's semantics. Failures throw
// std::filesystem::filesystem_error carrying the system's error code and the paths involved;
// an existing destination is reported as std::errc::file_exists.
namespace FileManager {

// Creates the file with the given content and never replaces an existing one: an existing file
// (or anything else at the path) throws file_exists and is left untouched. Folders are not
// created. A write that fails half way removes the partial file again.
void createFile(const std::filesystem::path& path, std::string_view contents = {});

// The birth time that the file system records for the file, or none when it records none.
// A path that cannot be examined throws.
std::optional<Date> creationDate(const std::filesystem::path& path);

// How a folder relates to an item, on resolved paths (symbolic links followed, "." and ".."
// gone; a missing tail is taken as written): same when they are one path, contains when the
// item lies anywhere inside the folder, other otherwise. Throws when a path cannot be resolved.
enum class URLRelationship { contains, same, other };
URLRelationship relationship(const std::filesystem::path& folder, const std::filesystem::path& item);

// Whether this process may write to the path (the system's access test, which grants root
// everything but read-only file systems).
bool isWritableFile(const std::filesystem::path& path);

enum class ListingOptions { none, skipsHiddenFiles };

// The entries of a folder as full paths, sorted by name; with skipsHiddenFiles, names that begin
// with "." are left out. A missing or unreadable folder throws.
std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path& folder,
                                                       ListingOptions options = ListingOptions::skipsHiddenFiles);

// Copies a file, or a folder with everything inside it, to a destination that must not exist.
void copyItem(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves a file or folder to a destination that must not exist; across file systems it copies
// and then removes the source.
void moveItem(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file, or a folder with everything inside it. A missing item throws.
void removeItem(const std::filesystem::path& path);

// The bytes that the volume holding the path has free for the user (statvfs's available
// blocks); throws when the volume cannot be examined.
std::uint64_t volumeAvailableCapacity(const std::filesystem::path& path);

}  // namespace FileManager

}  // namespace platform::foundation
