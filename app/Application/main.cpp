// The process entry of Velto. The application's code lives in a library beside the browser
// runtime in the bundle's Frameworks folder and is built against the runtime, so the runtime is
// loaded first, from the place the bundle keeps it, and the application's code after it.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string executableFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) fatal("The executable's location cannot be read.");
  std::string folder(path, static_cast<std::size_t>(n));
  return folder.substr(0, folder.find_last_of('/'));
}

}  // namespace

int main(int argc, char** argv) {
  if (static_cast<pid_t>(::syscall(SYS_gettid)) != ::getpid()) fatal("The entry point must run on the main thread.");
  const std::string frameworks = executableFolder() + "/" + "../Frameworks";
  if (!::dlopen((frameworks + "/" + "Chromium Embedded Framework.framework/Chromium Embedded Framework").c_str(),
                RTLD_NOW | RTLD_GLOBAL)) {
    if (const char* reason = ::dlerror()) std::fprintf(stderr, "%s\n", reason);
    fatal("Failed to load CEF library.");
  }
  void* shell = ::dlopen((frameworks + "/libvelto_shell.so").c_str(), RTLD_NOW);
  if (!shell) fatal(std::string("Failed to load the application library: ") + ::dlerror());
  auto entry = reinterpret_cast<int (*)(int, char**)>(::dlsym(shell, "velto_shell_main"));
  if (!entry) fatal("The application library has no entry point.");
  return entry(argc, argv);
}
