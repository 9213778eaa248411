#pragma once

#include <source_location>
#include <string>

// Where a log call was made: the file identifier ("Velto/" + the source file's name), the
// function and the line. Built from the caller's source location by default.
struct CallSite {
  // The module name in front of file identifiers.
  static constexpr const char* moduleName = "Velto";

  CallSite(std::source_location where = std::source_location::current());
  CallSite(std::string file, std::string function, unsigned line)
      : file(std::move(file)), function(std::move(function)), line(line) {}

  std::string file;
  std::string function;
  unsigned line = 0;
};
