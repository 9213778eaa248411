/*
 * Runs the camera tools as real child processes against a FakeExtension living in the test
 * process, joined by a Unix socket transport. Child starts a tool and turns its standard output
 * into lines, which serve both as results to check and as signals that the tool has reached a
 * certain step. The tests then compare those lines with the events and client lists the extension
 * records. Lines have to be read in the order the tool prints them, and a tool's pid has to be
 * noted before wait() clears it.
 */
#include "CameraFixture.h"

#include "platform/coremediaio/FramePattern.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <future>
#include <optional>

extern char** environ;

namespace platform::coremediaio {
namespace {

using namespace testing;

// A child process running one of the camera tools, its standard output on a pipe.
class Child {
 public:
  // Takes the arguments by value because argv needs writable strings that outlive the spawn call.
  // argv[0] has to be a path, since posix_spawn does not search PATH.
  explicit Child(std::vector<std::string> arguments) {
    int pipeEnds[2];
    // O_CLOEXEC keeps both pipe ends from leaking into the child; the copy dup2 makes on standard
    // output does not inherit the flag. With the parent's write end closed below, the pipe reports
    // its end once the child is gone.
    EXPECT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    output_ = pipeEnds[0];
  }
  // The guard matters: pid_ is -1 once the child was reaped, and kill(-1, ...) would signal every
  // process this user may signal.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(output_);
  }
  pid_t pid() const { return pid_; }

  // The next line the child writes (empty when it ends or says nothing for 20 s).
  std::string readLine() {
    // Looks in the buffer before polling, because one read can bring several lines. The 20 s limit
    // starts anew with each chunk.
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        auto line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      pollfd ready{output_, POLLIN, 0};
      // A closed pipe also wakes poll; the read below then returns 0.
      if (::poll(&ready, 1, 20000) <= 0) return "";
      char chunk[4096];
      const ssize_t got = ::read(output_, chunk, sizeof(chunk));
      if (got <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  void kill(int signal) { ::kill(pid_, signal); }
  // Blocks without a limit and returns the raw wait status, to be taken apart with WIFEXITED and
  // its relatives.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  // The exit status once the child has ended, or none when it still runs after 20 s.
  std::optional<int> waitForExit() {
    // 2000 tries with 10 ms between them make the 20 s.
    for (int tries = 0; tries < 2000; ++tries) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // A signal death maps to 128 plus its number, so SIGKILL (9) gives 137 and cannot pass for
        // exit status 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // Polling no descriptors is just a 10 ms sleep.
      pollfd none{-1, 0, 0};
      ::poll(&none, 0, 10);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffer_;
};

SampleBufferRef patternSample(std::uint64_t index) {
  auto buffer = PixelBuffer::make(kWidth, kHeight, PixelFormat::yuv420v);
  fillFramePattern(*buffer, index);
  VideoFormatDescriptionRef description;
  VideoFormatDescription::create(PixelFormat::yuv420v, kWidth, kHeight, description);
  SampleBufferRef sample;
  SampleBuffer::createReadyWithImageBuffer(buffer, description, {Time::invalid(), Time::make(90, 30), Time::invalid()},
                                           sample);
  return sample;
}

TEST(CameraProcessTest, AReaderKilledWithSigkillLeavesTheClientList) {
  FakeExtension extension(std::make_shared<UnixSocketTransport>());
  Child reader({VELTO_CAMERA_READER, "--stream", "test.source", "--wait", "20"});
  const std::string pid = std::to_string(reader.pid());
  ASSERT_EQ(reader.readLine(), "started test.source device " + kDeviceID.string() + " pid " + pid);
  ASSERT_TRUE(extension.events.waitFor("source start " + pid));
  EXPECT_EQ(extension.source.pids(), pid);

  // The reader reports what it got: format, size, times and the planes' hashes.
  auto sample = patternSample(3);
  // The pattern index 3 and the sequence number are separate: this is the first frame sent, so the
  // reader prints sequence=1.
  extension.source.stream->send(sample, DiscontinuityFlags::none, 5550000);
  EXPECT_EQ(reader.readLine(), "frame 1 sequence=1 format=420v size=64x48 pts=90/30 host=5550000 planes=" +
                                   planeHashes(*sample->imageBuffer()));

  // SIGKILL cannot be caught, so the reader has no chance to say goodbye; the stop and disconnect
  // events must follow from its connection closing.
  reader.kill(SIGKILL);
  reader.wait();
  ASSERT_TRUE(extension.events.waitFor("source stop " + pid));
  EXPECT_TRUE(extension.events.waitFor("disconnect velto-camera-reader"));
  EXPECT_EQ(extension.source.pids(), "");
}

TEST(CameraProcessTest, TheProducerFeedsPatternFramesIntoTheSink) {
  FakeExtension extension(std::make_shared<UnixSocketTransport>());
  // Asking for 4 frames with a 120 s stall after the third keeps the producer alive and its stream
  // started while the test consumes. With 3 frames it would stop the stream and exit.
  Child producer({VELTO_CAMERA_PRODUCER, "--stream", "test.sink", "--width", "64", "--height", "48", "--rate", "200",
                  "--frames", "4", "--stall-after", "3", "--stall-seconds", "120", "--wait", "20"});
  const std::string pid = std::to_string(producer.pid());
  ASSERT_EQ(producer.readLine(), "started test.sink device " + kDeviceID.string() + " pid " + pid);
  std::vector<std::string> sent;
  for (int i = 0; i < 3; ++i) sent.push_back(producer.readLine());
  EXPECT_EQ(producer.readLine(), "stalling 120.000 s");
  const auto client = extension.sink.stream->streamingClients().at(0);
  EXPECT_EQ(client.pid, producer.pid());

  for (int index = 1; index <= 3; ++index) {
    SampleBufferRef got;
    ASSERT_TRUE(waitUntil([&] {
      // The callback refers to this local promise, so get() must wait for it before the scope
      // ends. A null sample means no frame yet, and waitUntil asks again.
      std::promise<SampleBufferRef> done;
      extension.sink.stream->consumeSampleBuffer(
          client, [&](SampleBufferRef sample, std::uint64_t, DiscontinuityFlags, bool, std::optional<Error>) {
            done.set_value(std::move(sample));
          });
      got = done.get_future().get();
      return got != nullptr;
    }));
    // Drawn afresh here, so the sink's pixels and the producer's printed hashes are both checked
    // against an independent copy.
    auto expected = PixelBuffer::make(kWidth, kHeight, PixelFormat::yuv420v);
    fillFramePattern(*expected, static_cast<std::uint64_t>(index));
    EXPECT_EQ(got->attachments().sequenceNumber, static_cast<std::uint64_t>(index));
    EXPECT_EQ(planeHashes(*got->imageBuffer()), planeHashes(*expected));
    EXPECT_EQ(sent[index - 1], "sent " + std::to_string(index) + " sequence=" + std::to_string(index) +
                                   " planes=" + planeHashes(*expected));
  }
  producer.kill(SIGKILL);
  producer.wait();
  EXPECT_TRUE(extension.events.waitFor("sink stop " + pid));
}

TEST(CameraProcessTest, TheReaderEndsWhenTheCameraGoesAway) {
  auto extension = std::make_unique<FakeExtension>(std::make_shared<UnixSocketTransport>());
  Child reader({VELTO_CAMERA_READER, "--stream", "test.source", "--wait", "20"});
  ASSERT_EQ(reader.readLine().substr(0, 19), "started test.source");
  // Waits for the running stream, so that the reset takes away a camera in use.
  ASSERT_TRUE(extension->events.waitFor("source start " + std::to_string(reader.pid())));
  extension.reset();  // the provider stops and closes its connections
  // Silence for 20 s would also read as empty; the exit status below tells the two apart.
  EXPECT_EQ(reader.readLine(), "");
  EXPECT_EQ(reader.waitForExit(), 1);
}

TEST(CameraProcessTest, ToolsWithoutACameraFailClearly) {
  // No extension exists in this test, and --wait 0 leaves the reader no time to look for one.
  Child reader({VELTO_CAMERA_READER, "--wait", "0"});
  EXPECT_EQ(reader.readLine(), "");
  const int status = reader.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace platform::coremediaio
