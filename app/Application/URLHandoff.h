#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Links of the application's scheme given to a second start: that start hands them to the
// running instance over a socket in the run folder and ends; the running instance (or, when
// there is none, the new one once it runs) delivers each as the get-URL event. Only a peer of
// the same user is listened to or talked to (checked by the socket's peer credentials).
namespace URLHandoff {

// "<run folder>/url-handoff".
std::filesystem::path socketPath();

// The arguments that are links of the application's scheme, in order.
std::vector<std::string> linksInArguments(int argc, char** argv);

// Hands the links to a running instance of this user and waits (up to 5 s) until it took them;
// true when it did. False when none listens, when the socket's owner is another user or when
// a link is too long (64 KiB together) or holds a line break. Any thread.
bool handToRunningInstance(const std::vector<std::string>& links);

// Posts a get-URL event with the link to the main loop, for the Apple-event manager.
void dispatchGetURL(std::string link);

// Listens for later starts on the main loop while it lives. Main thread.
class Listener {
 public:
  // Listens on socketPath(), replacing a socket nobody answers on; null when another instance
  // listens already or the socket cannot be made (logged).
  static std::unique_ptr<Listener> start();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  struct State;
  explicit Listener(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace URLHandoff
