/*
 * Drives a fake camera extension through client object systems, over an in-process transport and
 * again over a Unix socket. A test makes a client on the shared transport, looks up the device and
 * its streams, acts on one end and checks the other: notifications and source frames go from
 * extension to client, sink frames the other way. Blocks given the main loop's executor wait until
 * the test pumps that loop, while frame and stream-stopped callbacks are counted in atomics and
 * awaited without pumping. Where nothing signals an arrival, a property read serves as a round
 * trip behind it.
 */
#include "CameraFixture.h"

#include "platform/concurrency/DispatchQueue.h"
#include "platform/coremediaio/FramePattern.h"
#include "platform/coremediaio/Protocol.h"
#include "tests/support/TestSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace platform::coremediaio {
namespace {

using namespace testing;

enum class TransportKind { inProcess, unixSocket };

// GoogleTest accepts letters, digits and underscores in a parameter's name, so the two kinds are
// spelled out as plain words.
std::string transportName(const ::testing::TestParamInfo<TransportKind>& info) {
  return info.param == TransportKind::inProcess ? "InProcess" : "UnixSocket";
}

// Clients are locals of the test bodies, so they are gone before the fixture's clock, loop,
// transport and extension are destroyed. Keep it that way: a client holds a plain pointer to the
// clock.
class CameraTest : public ::testing::TestWithParam<TransportKind> {
 protected:
  // Both branches are converted to TransportRef first, because shared pointers to two different
  // transport classes give the conditional operator no common type.
  CameraTest()
      : transport(GetParam() == TransportKind::inProcess ? TransportRef(std::make_shared<InProcessTransport>())
                                                         : TransportRef(std::make_shared<UnixSocketTransport>())),
        extension(transport) {}

  // Makes one more client of the same extension. Tests that need a producer and a reader call it
  // twice with different names, and the extension's event log tells them apart by those names. The
  // hook is empty unless a test passes one.
  std::unique_ptr<ObjectSystem> client(const std::string& name, std::function<void()> afterRequestWait = nullptr) {
    ObjectSystem::Options options;
    options.transport = transport;
    options.clientName = name;
    options.clock = &clock;
    options.afterRequestWait = std::move(afterRequestWait);
    return std::make_unique<ObjectSystem>(options);
  }

  // The device and its two streams as a client finds them.
  struct Found {
    ObjectID device = kObjectUnknown;
    ObjectID source = kObjectUnknown;
    ObjectID sink = kObjectUnknown;
  };
  // Walks from the system object to the device and from there to its streams, by property reads
  // alone. A failed list read counts as an empty list, so nothing here fails a test: what was not
  // found stays kObjectUnknown, and callers that depend on an identifier should check it.
  static Found find(ObjectSystem& objects) {
    Found found;
    for (ObjectID device : objects.objectIDs(kSystemObject, Selector::ownedObjects).value_or(std::vector<ObjectID>{})) {
      // The read gives an optional, and an empty one compares unequal to the text, so an object
      // without a readable UID is skipped too.
      if (objects.stringProperty(device, Selector::deviceUID) != kDeviceID.string()) continue;
      found.device = device;
      for (ObjectID stream : objects.objectIDs(device, Selector::streams).value_or(std::vector<ObjectID>{})) {
        const auto name = objects.stringProperty(stream, Selector::name);
        if (name == "test.source") found.source = stream;
        if (name == "test.sink") found.sink = stream;
      }
    }
    return found;
  }

  // Builds a ready sample whose pixels depend on the index, so that plane hashes can show whether
  // a frame arrived unchanged. The presentation time is the one timing value set; the other two
  // are invalid.
  static SampleBufferRef patternSample(std::uint64_t index, Time presentation = Time::make(7, 30)) {
    auto buffer = PixelBuffer::make(kWidth, kHeight, PixelFormat::yuv420v);
    fillFramePattern(*buffer, index);
    VideoFormatDescriptionRef description;
    VideoFormatDescription::create(PixelFormat::yuv420v, kWidth, kHeight, description);
    SampleBufferRef sample;
    SampleBuffer::createReadyWithImageBuffer(buffer, description, {Time::invalid(), presentation, Time::invalid()},
                                             sample);
    return sample;
  }

  // Consumes one frame of `producer` from the sink stream, waiting for the completion.
  struct Consumed {
    SampleBufferRef sample;
    std::uint64_t sequence = 0;
    bool hasMore = false;
    std::optional<Error> error;
  };
  // Turns the asynchronous consume into a blocking call. The completion writes to a promise on
  // this stack frame, so the method must not return before it has run; get() waits for that even
  // when the timed check has already failed. An error is handed back in the result and does not
  // fail the test by itself, since one test expects it.
  Consumed consume(const ExtensionClient& producer) {
    std::promise<Consumed> done;
    extension.sink.stream->consumeSampleBuffer(
        producer, [&done](SampleBufferRef sample, std::uint64_t sequence, DiscontinuityFlags, bool hasMore,
                          std::optional<Error> error) {
          done.set_value({std::move(sample), sequence, hasMore, error});
        });
    auto future = done.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }

  concurrency::ManualClock clock;
  concurrency::MainLoop loop;
  // Declared ahead of the extension, since members are initialised in this order and the extension
  // is built from the transport.
  TransportRef transport;
  FakeExtension extension;
};

TEST_P(CameraTest, ClientFindsTheDeviceAndItsStreamsWithTheirProperties) {
  auto objects = client("reader");
  const auto found = find(*objects);
  ASSERT_NE(found.device, kObjectUnknown);
  ASSERT_NE(found.source, kObjectUnknown);
  ASSERT_NE(found.sink, kObjectUnknown);
  // The name given in the client's options has reached the provider by the time the lookup is
  // done.
  EXPECT_TRUE(extension.events.contains("connect reader"));

  EXPECT_EQ(objects->stringProperty(found.device, Selector::name), "velto Camera");
  EXPECT_EQ(objects->stringProperty(found.device, Selector::modelUID), "velto Camera");
  EXPECT_EQ(objects->stringProperty(found.device, Selector::manufacturer), "velto inc.");
  std::vector<std::uint8_t> data;
  ASSERT_EQ(objects->getPropertyData(found.device, {Selector::transportType}, data), Status::ok);
  ASSERT_EQ(data.size(), 4u);
  // The value comes back as raw bytes with no promise of alignment, so it is copied into the
  // integer and not read through a cast pointer.
  FourCharCode transportType = 0;
  std::memcpy(&transportType, data.data(), 4);
  EXPECT_EQ(transportType, kTransportTypeVirtual);
  // Texts travel as their bytes; object lists as 32-bit identifiers.
  ASSERT_EQ(objects->getPropertyData(found.device, {Selector::deviceUID}, data), Status::ok);
  EXPECT_EQ(std::string(data.begin(), data.end()), kDeviceID.string());
  std::uint32_t size = 0;
  ASSERT_EQ(objects->getPropertyDataSize(found.device, {Selector::streams}, size), Status::ok);
  // Two streams at four bytes each.
  EXPECT_EQ(size, 8u);

  // The custom properties differ by stream: the source has both, the sink lacks scpi. The whole
  // address counts as well, so scpi with outp as its second part is not found although scpi alone
  // is.
  EXPECT_TRUE(objects->hasProperty(found.source, {fourCharCode("scpi")}));
  EXPECT_TRUE(objects->hasProperty(found.source, {fourCharCode("logg")}));
  EXPECT_FALSE(objects->hasProperty(found.sink, {fourCharCode("scpi")}));
  EXPECT_FALSE(objects->hasProperty(found.source, {fourCharCode("scpi"), fourCharCode("outp")}));
  // No object has the identifier 999. hasProperty answers a plain false for it, while
  // getPropertyData tells a bad object from an unknown property on a good one.
  EXPECT_FALSE(objects->hasProperty(999, {Selector::name}));
  EXPECT_EQ(objects->getPropertyData(999, {Selector::name}, data), Status::badObject);
  EXPECT_EQ(objects->getPropertyData(found.source, {fourCharCode("zzzz")}, data), Status::unknownProperty);
}

// Follows one property through its possible answers: the source's own value, then a notified value
// that stands in front of it, then the source's own again once a write or a discard has removed
// the notified one.
TEST_P(CameraTest, ReadsReturnTheNotifiedValueUntilAWriteSupersedesIt) {
  auto objects = client("app");
  const auto found = find(*objects);
  const PropertyAddress logg{fourCharCode("logg")};

  // Before any write or notification: the source's own value, the empty text.
  EXPECT_EQ(objects->stringProperty(found.source, logg.selector), "");

  // A plain int is enough, because the block runs on the loop that this test pumps itself.
  int calls = 0;
  ObjectSystem::ListenerID listener = 0;
  ASSERT_EQ(objects->addPropertyListenerBlock(
                found.source, logg, loop.executor(),
                [&](const std::vector<PropertyAddress>& addresses) {
                  ASSERT_EQ(addresses.size(), 1u);
                  EXPECT_EQ(addresses[0], logg);
                  ++calls;
                },
                &listener),
            Status::ok);

  extension.source.stream->notifyPropertiesChanged(
      {{customPropertyName("logg"), ExtensionPropertyState(std::string("a>//<b"))}});
  ASSERT_TRUE(pumpUntil(loop, [&] { return calls == 1; }));
  EXPECT_EQ(objects->stringProperty(found.source, logg.selector), "a>//<b");

  // A write asks the source again, which answers as it does in push mode.
  ASSERT_EQ(objects->setPropertyValue(found.source, logg, std::string("next")), Status::ok);
  // The written text "next" does not come back. The write drops the notified "a>//<b", and the
  // read then shows what the source itself answers.
  EXPECT_EQ(objects->stringProperty(found.source, logg.selector), kUnsupportedMessage);

  // The source may take back a notified value itself.
  extension.source.stream->notifyPropertiesChanged(
      {{customPropertyName("logg"), ExtensionPropertyState(std::string("z"))}});
  ASSERT_TRUE(pumpUntil(loop, [&] { return calls == 2; }));
  EXPECT_EQ(objects->stringProperty(found.source, logg.selector), "z");
  // Discarding has the same effect as the write above: "z" is gone and the source is asked again.
  extension.source.stream->discardNotifiedValues({customPropertyName("logg")});
  EXPECT_EQ(objects->stringProperty(found.source, logg.selector), kUnsupportedMessage);

  // Notifications of a property nobody listens to reach no listener.
  extension.source.stream->notifyPropertiesChanged(
      {{customPropertyName("scpi"), ExtensionPropertyState(std::string("1"))}});
  // This second notification marks the end of the first. Once its call has arrived and the loop
  // has run dry, a stray call for scpi would have pushed the count past 3.
  extension.source.stream->notifyPropertiesChanged(
      {{customPropertyName("logg"), ExtensionPropertyState(std::string("c"))}});
  ASSERT_TRUE(pumpUntil(loop, [&] { return calls == 3; }));
  loop.runUntilIdle();
  EXPECT_EQ(calls, 3);

  ASSERT_EQ(objects->removePropertyListenerBlock(listener), Status::ok);
  // A listener's identifier is good for one removal; the second finds nothing under it.
  EXPECT_EQ(objects->removePropertyListenerBlock(listener), Status::invalidParameter);
  // Listening needs a property the object really has, so a mistyped selector is reported at once
  // and does not leave a silent listener.
  EXPECT_EQ(objects->addPropertyListenerBlock(found.source, {fourCharCode("zzzz")}, loop.executor(),
                                              [](const std::vector<PropertyAddress>&) {}),
            Status::unknownProperty);
}

// A block queued before the object system closed never runs: its owner may be gone with it.
TEST_P(CameraTest, ClosingSkipsListenerBlocksStillQueued) {
  auto objects = client("app");
  const auto found = find(*objects);
  const PropertyAddress logg{fourCharCode("logg")};
  int calls = 0;
  ASSERT_EQ(objects->addPropertyListenerBlock(found.source, logg, loop.executor(),
                                              [&](const std::vector<PropertyAddress>&) { ++calls; }),
            Status::ok);
  // A later listener's block is queued after the first one's: once it ran, both were queued.
  concurrency::DispatchQueue witnessQueue("witness");
  std::promise<void> witnessed;
  ASSERT_EQ(objects->addPropertyListenerBlock(found.source, logg, witnessQueue.executor(),
                                              [&](const std::vector<PropertyAddress>&) { witnessed.set_value(); }),
            Status::ok);
  extension.source.stream->notifyPropertiesChanged(
      {{customPropertyName("logg"), ExtensionPropertyState(std::string("queued"))}});
  ASSERT_EQ(witnessed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The first block is still waiting on the loop here. Closing comes before the loop runs, so the
  // count stays 0 if the block is skipped and becomes 1 if it is not.
  objects->close();
  loop.runUntilIdle();
  EXPECT_EQ(calls, 0);
}

// Takes one stream through a refused start, a good start, a repeated start and a stop, checking
// the status the client gets, the calls the source sees and the list of streaming clients.
TEST_P(CameraTest, StartRunsAuthorisationAndStartWithThePeerCredentials) {
  auto objects = client("reader");
  const auto found = find(*objects);
  const std::string pid = std::to_string(::getpid());

  extension.source.authorize = false;
  // Authorisation comes before the start: when it says no, the source's start is not called and
  // the client does not enter the streaming list.
  EXPECT_EQ(objects->deviceStartStream(found.device, found.source), Status::illegalOperation);
  EXPECT_TRUE(extension.events.contains("source authorize uid " + std::to_string(::getuid())));
  EXPECT_FALSE(extension.events.contains("source start " + pid));
  EXPECT_TRUE(extension.source.stream->streamingClients().empty());

  extension.source.authorize = true;
  std::vector<std::vector<ExtensionClient>> published;
  auto subscription = extension.source.stream->streamingClientsPublisher().subscribe(
      [&](const std::vector<ExtensionClient>& clients) { published.push_back(clients); });
  ASSERT_EQ(objects->deviceStartStream(found.device, found.source), Status::ok);
  EXPECT_TRUE(extension.events.contains("source start " + pid));
  ASSERT_EQ(extension.source.stream->streamingClients().size(), 1u);
  const auto reader = extension.source.stream->streamingClients()[0];
  // Client and provider live in this one process, so the peer's credentials must equal the test's
  // own over both transports.
  EXPECT_EQ(reader.pid, ::getpid());
  EXPECT_EQ(reader.uid, ::getuid());
  EXPECT_EQ(reader.name, "reader");
  // While a client streams, scpi holds its process identifier; after the stop it reads as empty
  // text again.
  EXPECT_EQ(objects->stringProperty(found.source, fourCharCode("scpi")), pid);
  EXPECT_EQ(objects->deviceStartStream(found.device, found.source), Status::illegalOperation);  // started already

  // A stream on the wrong device, or one this client never started.
  EXPECT_EQ(objects->deviceStartStream(found.source, found.sink), Status::badObject);
  // The stop is refused without reaching the sink, which the missing "sink stop" event confirms.
  EXPECT_EQ(objects->deviceStopStream(found.device, found.sink), Status::notRunning);
  EXPECT_FALSE(extension.events.contains("sink stop " + pid));

  ASSERT_EQ(objects->deviceStopStream(found.device, found.source), Status::ok);
  EXPECT_TRUE(extension.events.contains("source stop " + pid));
  EXPECT_EQ(objects->stringProperty(found.source, fourCharCode("scpi")), "");
  ASSERT_EQ(published.size(), 3u);  // the current (empty) list, then one change each way
  EXPECT_EQ(published[1].size(), 1u);
  EXPECT_TRUE(published[2].empty());

  // A start the source refuses by throwing reaches the client as a failure; it is not streaming.
  extension.sink.failStart = true;
  EXPECT_EQ(objects->deviceStartStream(found.device, found.sink), Status::illegalOperation);
  EXPECT_TRUE(extension.sink.stream->streamingClients().empty());
}

TEST_P(CameraTest, SourceFramesArriveIntactInTheSameMemory) {
  auto objects = client("reader");
  const auto found = find(*objects);
  SimpleQueueRef queue;
  // Atomic, because the block is given no executor and may run on another thread while the test
  // waits.
  std::atomic<int> altered{0};
  ASSERT_EQ(objects->streamCopyBufferQueue(
                found.source,
                [&](ObjectID stream, std::uint64_t) {
                  EXPECT_EQ(stream, found.source);
                  ++altered;
                },
                queue),
            Status::ok);
  ASSERT_EQ(objects->deviceStartStream(found.device, found.source), Status::ok);

  auto sample = patternSample(5, Time::make(1234, 600));
  extension.source.stream->send(sample, DiscontinuityFlags::none, 987654321);
  ASSERT_TRUE(waitUntil([&] { return altered == 1; }));
  auto received = queue->dequeue();
  ASSERT_TRUE(received);
  // Equal inodes mean both buffers are backed by the same memory file. Equal hashes alone would
  // also hold for a copy.
  EXPECT_EQ(received->imageBuffer()->inode(), sample->imageBuffer()->inode());
  EXPECT_EQ(planeHashes(*received->imageBuffer()), planeHashes(*sample->imageBuffer()));
  EXPECT_EQ(received->presentationTimeStamp(), Time::make(1234, 600));
  EXPECT_EQ(received->attachments().hostTimeInNanoseconds, 987654321u);
  EXPECT_EQ(received->formatDescription()->codecType(), PixelFormat::yuv420v);
  EXPECT_EQ(received->formatDescription()->dimensions(), (VideoDimensions{kWidth, kHeight}));
  EXPECT_FALSE(received->imageBuffer()->isWritable());  // readers see the frame, never change it

  // After the reader stops, frames no longer reach it.
  ASSERT_EQ(objects->deviceStopStream(found.device, found.source), Status::ok);
  extension.source.stream->send(sample, DiscontinuityFlags::none, 1);
  objects->stringProperty(found.source, fourCharCode("scpi"));  // a round trip behind the frame
  EXPECT_EQ(queue->count(), 0);
}

TEST_P(CameraTest, SinkFramesQueueForTheirProducerAndRelayWithoutCopying) {
  auto producer = client("producer");
  auto reader = client("reader");
  const auto atProducer = find(*producer);
  const auto atReader = find(*reader);

  SimpleQueueRef sinkQueue;
  ASSERT_EQ(producer->streamCopyBufferQueue(atProducer.sink, nullptr, sinkQueue), Status::ok);
  // The capacity is 1, yet the three enqueues further down succeed in a row and all three frames
  // are consumed in order. The client's queue passes frames on and does not hold them until they
  // are consumed.
  EXPECT_EQ(sinkQueue->capacity(), 1);                                  // the sink's buffer queue size
  EXPECT_EQ(sinkQueue->enqueue(patternSample(0)), Status::notRunning);  // not started yet
  ASSERT_EQ(producer->deviceStartStream(atProducer.device, atProducer.sink), Status::ok);
  const auto producerClient = extension.sink.stream->streamingClients().at(0);

  // With no frame waiting, consume completes straight away with an empty sample; it does not wait
  // for the next one.
  EXPECT_FALSE(consume(producerClient).sample);  // nothing waits yet

  std::vector<SampleBufferRef> sent;
  for (int i = 1; i <= 3; ++i) {
    // The clock moves before each frame, which gives the frames host times of 10, 20 and 30 ms
    // after the start. When the first is checked the clock stands at 30, so its stamp is 20 ms, or
    // 20,000,000 ns, behind.
    clock.advance(std::chrono::milliseconds(10));
    sent.push_back(patternSample(i));
    ASSERT_EQ(sinkQueue->enqueue(sent.back()), Status::ok);
  }
  producer->stringProperty(atProducer.source, fourCharCode("scpi"));  // a round trip behind the frames

  auto first = consume(producerClient);
  ASSERT_TRUE(first.sample);
  // Numbering starts at 1 with the first accepted frame. The enqueue refused before the start used
  // up no number.
  EXPECT_EQ(first.sequence, 1u);
  EXPECT_TRUE(first.hasMore);
  EXPECT_EQ(first.sample->attachments().hostTimeInNanoseconds,
            hostTimeNanoseconds(clock) - 20'000'000);  // the producer's clock when it sent the frame
  EXPECT_EQ(consume(producerClient).sequence, 2u);
  auto newest = consume(producerClient);
  EXPECT_EQ(newest.sequence, 3u);
  EXPECT_FALSE(newest.hasMore);
  EXPECT_EQ(newest.sample->imageBuffer()->inode(), sent[2]->imageBuffer()->inode());

  // Relayed on the source stream, the reader gets the producer's memory.
  SimpleQueueRef sourceQueue;
  std::atomic<int> altered{0};
  ASSERT_EQ(reader->streamCopyBufferQueue(
                atReader.source, [&](ObjectID, std::uint64_t) { ++altered; }, sourceQueue),
            Status::ok);
  ASSERT_EQ(reader->deviceStartStream(atReader.device, atReader.source), Status::ok);
  extension.source.stream->send(newest.sample, DiscontinuityFlags::none, 42);
  ASSERT_TRUE(waitUntil([&] { return altered == 1; }));
  auto relayed = sourceQueue->dequeue();
  EXPECT_EQ(relayed->imageBuffer()->inode(), sent[2]->imageBuffer()->inode());
  EXPECT_EQ(planeHashes(*relayed->imageBuffer()), planeHashes(*sent[2]->imageBuffer()));

  // Consuming for a client that does not feed the stream, or from the source stream, fails.
  const auto readerClient = extension.source.stream->streamingClients().at(0);
  // This client streams from the source and does not feed the sink, so the sink has no frames to
  // give it.
  EXPECT_TRUE(consume(readerClient).error);
  std::promise<bool> failed;
  extension.source.stream->consumeSampleBuffer(
      readerClient, [&](SampleBufferRef, std::uint64_t, DiscontinuityFlags, bool, std::optional<Error> error) {
        failed.set_value(error.has_value());
      });
  EXPECT_TRUE(failed.get_future().get());
}

TEST_P(CameraTest, ClosingAClientStopsItsStreamsAndDisconnectsIt) {
  auto objects = client("reader");
  const auto found = find(*objects);
  ASSERT_EQ(objects->deviceStartStream(found.device, found.source), Status::ok);
  ASSERT_EQ(objects->deviceStartStream(found.device, found.sink), Status::ok);
  // Destroying the object system is the whole shutdown; the test stops neither stream itself.
  objects.reset();
  const std::string pid = std::to_string(::getpid());
  // The disconnect is logged after both stops, so once it has been seen the checks below need no
  // waiting of their own.
  ASSERT_TRUE(extension.events.waitFor("disconnect reader"));
  EXPECT_TRUE(extension.events.contains("source stop " + pid));
  EXPECT_TRUE(extension.events.contains("sink stop " + pid));
  EXPECT_TRUE(extension.source.stream->streamingClients().empty());
  EXPECT_TRUE(extension.sink.stream->streamingClients().empty());
  EXPECT_TRUE(extension.provider->clients().empty());
}

TEST_P(CameraTest, AProviderThatGoesAwayTakesItsObjectsAlong) {
  auto objects = client("app");
  const auto found = find(*objects);
  int ownedChanges = 0;
  ASSERT_EQ(objects->addPropertyListenerBlock(kSystemObject, {Selector::ownedObjects}, loop.executor(),
                                              [&](const std::vector<PropertyAddress>&) { ++ownedChanges; }),
            Status::ok);
  extension.provider->stopService();
  ASSERT_TRUE(pumpUntil(loop, [&] { return ownedChanges == 1; }));
  // The identifiers found earlier are now stale: reads give no value and a start reports a bad
  // object. The system object outlives the provider and still answers, with an empty list.
  EXPECT_EQ(objects->stringProperty(found.source, Selector::name), std::nullopt);
  EXPECT_EQ(objects->deviceStartStream(found.device, found.source), Status::badObject);
  EXPECT_EQ(objects->objectIDs(kSystemObject, Selector::ownedObjects), std::vector<ObjectID>{});
}

TEST_P(CameraTest, ARefusedClientIsDisconnected) {
  // Set before the client exists, so that its very first contact is turned down. The client sees a
  // system without devices, not an error.
  extension.providerSource.refuse = true;
  auto objects = client("stranger");
  EXPECT_EQ(objects->objectIDs(kSystemObject, Selector::ownedObjects), std::vector<ObjectID>{});
  EXPECT_TRUE(extension.provider->clients().empty());
}

// The provider may stop a client's stream itself (a sink whose producer was replaced): the client
// is told, its frames are refused and its own stop finds nothing to stop.
TEST_P(CameraTest, AStreamTheProviderStopsIsToldToItsClient) {
  auto producer = client("producer");
  const auto found = find(*producer);
  std::atomic<int> told{0};
  producer->setStreamStoppedHandler(found.sink, [&](ObjectID stream) {
    EXPECT_EQ(stream, found.sink);
    ++told;
  });
  SimpleQueueRef sinkQueue;
  ASSERT_EQ(producer->streamCopyBufferQueue(found.sink, nullptr, sinkQueue), Status::ok);
  ASSERT_EQ(producer->deviceStartStream(found.device, found.sink), Status::ok);
  const auto client = extension.sink.stream->streamingClients().at(0);
  const std::string pid = std::to_string(::getpid());

  extension.sink.stream->stopStreaming(client);
  ASSERT_TRUE(waitUntil([&] { return told == 1; }));
  EXPECT_TRUE(extension.events.waitFor("sink stop " + pid));
  EXPECT_TRUE(extension.sink.stream->streamingClients().empty());
  EXPECT_EQ(sinkQueue->enqueue(patternSample(1)), Status::notRunning);
  EXPECT_EQ(producer->deviceStopStream(found.device, found.sink), Status::notRunning);
  // A client that does not stream is left alone.
  extension.sink.stream->stopStreaming(client);
  EXPECT_EQ(producer->stringProperty(found.device, Selector::name), "velto Camera");  // a round trip
  EXPECT_EQ(told, 1);
}

// The provider closes the link just as a request's wait for its answer ends: the closing and the
// request each finish, and the request keeps the answer it got.
TEST_P(CameraTest, ALinkClosingAsARequestsWaitEndsHoldsNeitherUp) {
  // The hook runs after the wait of each request, including those made by the lookup and the
  // listener's registration. It does nothing until armed, and the exchange disarms it so that it
  // acts on a single request.
  std::atomic<bool> armed{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool devicesChanged = false;
  // The listener needs its own queue: the test's thread is held inside the hook at that moment and
  // cannot pump the main loop.
  concurrency::DispatchQueue listenerQueue("test.listener");
  auto objects = client("app", [&] {
    if (!armed.exchange(false)) return;
    extension.provider->stopService();
    // The link's closing runs to its end (it tells the owned-objects listeners) while this
    // request has not yet left its wait.
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return devicesChanged; })) {
      // Reached after 20 seconds without the listener's call. Aborting ends the process with a
      // message where the two sides would otherwise stay stuck.
      std::fprintf(stderr, "The closing link and the request wait for each other.\n");
      std::abort();
    }
  });
  const auto found = find(*objects);
  ASSERT_EQ(objects->addPropertyListenerBlock(kSystemObject, {Selector::ownedObjects}, listenerQueue.executor(),
                                              [&](const std::vector<PropertyAddress>&) {
                                                std::lock_guard lock(mutex);
                                                devicesChanged = true;
                                                changed.notify_all();
                                              }),
            Status::ok);
  armed = true;
  // The answer was already in when the hook stopped the service, so this read still returns it.
  // The next read finds no provider and gives no value.
  EXPECT_EQ(objects->stringProperty(found.device, Selector::modelUID), "velto Camera");
  EXPECT_FALSE(armed);
  EXPECT_EQ(objects->stringProperty(found.device, Selector::modelUID), std::nullopt);
}

// Links close while requests complete, many times over: refused clients (an answer, then the
// close at once) and a provider that goes away under a client busy with requests.
TEST_P(CameraTest, LinksClosingWhileRequestsCompleteNeverHang) {
  extension.providerSource.refuse = true;
  for (int round = 0; round < 200; ++round) {
    auto objects = client("stranger");
    ASSERT_EQ(objects->objectIDs(kSystemObject, Selector::ownedObjects), std::vector<ObjectID>{}) << round;
  }
  extension.providerSource.refuse = false;

  for (int round = 0; round < 50; ++round) {
    // A transport of its own, where the fixture's provider is not found.
    const auto folder = velto::testing::homeDir() / "other-run";
    std::filesystem::create_directories(folder);
    auto service = GetParam() == TransportKind::inProcess ? TransportRef(std::make_shared<InProcessTransport>())
                                                          : TransportRef(std::make_shared<UnixSocketTransport>(folder));
    auto other = std::make_unique<FakeExtension>(service);
    ObjectSystem::Options options;
    options.transport = service;
    options.clientName = "busy";
    ObjectSystem objects(options);
    const auto found = find(objects);
    // This check has to stay ahead of the thread: a failed assertion returns from the test, and
    // destroying a thread that is not joined would terminate the process.
    ASSERT_NE(found.device, kObjectUnknown) << round;
    std::atomic<int> answered{0};
    std::atomic<bool> failed{false};
    std::thread busy([&] {
      while (objects.stringProperty(found.device, Selector::modelUID)) ++answered;
      failed = true;
    });
    while (answered < round % 5 + 1 && !failed) std::this_thread::yield();
    other.reset();  // stops the service under the running requests
    // The thread uses the object system and both atomics of this round, so it must end before they
    // go out of scope. A request that hung would show here, as a join that does not return.
    busy.join();
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, CameraTest, ::testing::Values(TransportKind::inProcess, TransportKind::unixSocket),
                         transportName);

}  // namespace
}  // namespace platform::coremediaio
