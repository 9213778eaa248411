/*
 * Builds a desktop entry from the bundle's information and registers it for the bundle's URL
 * schemes. The function keep drives the steps: it gathers schemes, identifier, executable and data
 * folder, has contents render the text, replaces the file only when the text differs, and then
 * asks xdg-mime about each scheme. The file step comes first and a failure there ends the call, so
 * no scheme is registered after a failed write.
 */
#include "app/Application/DesktopEntry.h"

#include "app/Logger/Logger.h"
#include "platform/foundation/Places.h"
#include "platform/foundation/Process.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace DesktopEntry {

namespace {

void log(std::string message, LogLevel level) {
  Logger().logMessage(std::move(message), level, LoggerTargets::all, "AppDelegate");
}

// A quoted argument of an Exec line, with the string escapes of a desktop entry's values.
std::optional<std::string> quotedArgument(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    // A reader undoes two layers, first the string escapes of the value and then the quoting of
    // the argument. A dollar sign therefore becomes two backslashes and the dollar, which the
    // first layer reduces to one backslash and the dollar; a backslash itself needs four.
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
      quoted += c;
    } else if (c == '\\') {
      quoted += "\\\\\\\\";
    } else if (c == '%') {
      // A single percent sign would start a field code such as %u, so a folder named 50% is
      // written 50%%.
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

bool isSchemeName(const std::string& scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (const char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

std::string readFile(const std::filesystem::path& path) {
  // A file that cannot be opened reads as empty text, which never equals a rendered entry, so keep
  // treats it as one to write.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The xdg-mime program; none when it is not installed.
std::optional<std::filesystem::path> xdgMime() { return platform::foundation::Process::findExecutable("xdg-mime"); }

}  // namespace

std::vector<std::string> urlSchemes(const platform::foundation::Bundle& bundle) {
  std::vector<std::string> schemes;
  const auto* types = bundle.objectForInfoDictionaryKey("CFBundleURLTypes");
  if (!types || !types->is_array()) return schemes;
  for (const auto& type : types->as_array()) {
    if (!type.is_object()) continue;
    const auto* names = type.as_object().if_contains("CFBundleURLSchemes");
    if (!names || !names->is_array()) continue;
    for (const auto& name : names->as_array())
      if (name.is_string() && isSchemeName(std::string(name.as_string()))) schemes.emplace_back(name.as_string());
  }
  return schemes;
}

std::optional<std::string> contents(const std::filesystem::path& executable, const std::vector<std::string>& schemes) {
  const auto exec = quotedArgument(executable.string());
  if (!exec) return std::nullopt;
  std::string mimeTypes;
  for (const auto& scheme : schemes) mimeTypes += "x-scheme-handler/" + scheme + ";";
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velto\n"
         "Exec=" +
         *exec +
         " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" +
         mimeTypes + "\n";
}

void keep(const platform::foundation::Bundle& bundle) {
  const auto schemes = urlSchemes(bundle);
  const auto identifier = bundle.bundleIdentifier();
  const auto executable = bundle.executableURL();
  const auto data = platform::foundation::Places::applicationSupportFolder();
  if (schemes.empty() || !identifier || !executable || !data) return;
  const auto text = contents(std::filesystem::absolute(*executable), schemes);
  if (!text) {
    log("The bundle's path cannot stand in a desktop entry; links will not open it.", LogLevel::error);
    return;
  }
  const std::string name = *identifier + ".desktop";
  const auto folder = *data / "applications";
  const auto path = folder / name;
  try {
    if (readFile(path) != *text) {
      std::filesystem::create_directories(folder);
      // The temporary file lies in the target's folder, so the rename replaces the entry in one
      // step and a reader finds either the old text or the whole new one. The process id keeps two
      // running processes from writing to the same temporary file.
      const auto temporary = folder / ("." + name + "." + std::to_string(::getpid()));
      {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << *text;
        // Flushed explicitly because the stream's destructor would swallow a write error. The end
        // of the block then closes the file before it is renamed.
        if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
      }
      std::filesystem::rename(temporary, path);
    }
  } catch (const std::exception& error) {
    log(std::string("Failed to write the desktop entry: ") + error.what(), LogLevel::error);
    return;
  }
  const auto program = xdgMime();
  if (!program) {
    log("xdg-mime is not installed; links of the application's scheme may not open it.", LogLevel::info);
    return;
  }
  for (const auto& scheme : schemes) {
    const std::string type = "x-scheme-handler/" + scheme;
    try {
      const auto query = platform::foundation::Process::run(*program, {"query", "default", type});
      // An answer such as other.desktop means that the scheme already has a handler, which is left
      // in place. A blank answer or a failed query leads on to the registration.
      if (query.terminationStatus == 0 && query.standardOutput.find_first_not_of(" \t\r\n") != std::string::npos)
        continue;
      const auto set = platform::foundation::Process::run(*program, {"default", name, type});
      if (set.terminationStatus != 0)
        log("Failed to register the desktop entry for " + type + ": " + set.standardError, LogLevel::error);
    } catch (const std::exception& error) {
      log(std::string("Failed to run xdg-mime: ") + error.what(), LogLevel::error);
    }
  }
}

}  // namespace DesktopEntry
