// A local stand-in of the hosted web app for runs on this machine (scripts/run): serves the
// folder of pages it is given on 127.0.0.1, on a free port, "/talk" being the folder's
// talk.html. It prints its main address ("http://localhost:<port>/talk") on a line of its
// own once it listens, and ends on SIGTERM or SIGINT, or when its parent process ends. Not
// part of the bundle.
//
//   velto_webapp_standin <folder of pages>

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: velto_webapp_standin <folder of pages>\n";
    return 2;
  }
  const std::filesystem::path root = std::filesystem::absolute(argv[1]);
  if (!std::filesystem::is_regular_file(root / "talk.html")) {
    std::cerr << "velto_webapp_standin: no talk.html in " << root << "\n";
    return 2;
  }
  // Ends with the process that started it, however that one ends.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) return 0;

  // The quit signals are taken by a thread of their own, which ends the process (the pages hold
  // nothing to keep).
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGINT);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);

  httplib::Server pages;
  std::thread([quit] {
    int signal = 0;
    sigwait(&quit, &signal);
    std::_Exit(0);
  }).detach();
  pages.Get("/talk", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(fileText(root / "talk.html"), "text/html; charset=utf-8");
  });
  // The other pages: only files inside the folder (cpp-httplib refuses paths that leave it).
  if (!pages.set_mount_point("/", root.string())) {
    std::cerr << "velto_webapp_standin: cannot serve " << root << "\n";
    return 1;
  }
  const int port = pages.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "velto_webapp_standin: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::cout << "http://localhost:" << port << "/talk" << std::endl;
  return pages.listen_after_bind() ? 0 : 1;
}
