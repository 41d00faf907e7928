/*
 * Exercises the ZeroMQ wrapper from the smallest unit outward: frames, then multipart messages,
 * then sockets, and last contexts and monitor threads. Messages own the frames put into them until
 * a frame is popped, unwrapped or removed. A sent message passes to the socket, while a received
 * one belongs to the test, which deletes it. Socket tests share a fixture that gives each its own
 * context, and they use inproc endpoints unless a real TCP port is needed. Where a second thread
 * runs, the test joins it or deregisters the monitor before reading unlocked results or leaving
 * the scope its lambda refers to.
 */
#include "server/zmqobjects.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/Classes.h"

namespace zmq_objects_test {

namespace {

std::string Bytes(TZMQFrame& f) { return f.GetasUtf8String(); }

// The caller owns the result until it goes to send, which takes the pointer by reference, consumes
// the message and leaves the pointer null.
TZMQMsg* MsgOf(std::initializer_list<std::string> parts) {
  auto* m = new TZMQMsg();
  for (const auto& p : parts) m->addstr(p);
  return m;
}

// ---- Frames and messages -------------------------------------------------------------

TEST(ZMQFrameTest, ConversionsAndDump) {
  TZMQFrame f;
  EXPECT_EQ(f.size(), 0u);
  EXPECT_EQ(f.dump(), "");
  // Dump picks its form from the content: the bytes 00 01 are not printable and appear as hex
  // digits, while "ab" below appears as text.
  f.setAsHexString("0001");
  EXPECT_EQ(f.size(), 2u);
  EXPECT_EQ(f.dump(), "0001");
  f.setAsUtf8String("ab");
  EXPECT_EQ(f.dump(), "ab");
  EXPECT_EQ(f.asHexString(), "6162");
  // The integer is stored as four bytes, lowest first: -2 is 0xFFFFFFFE, so the hex reads FE FF FF
  // FF.
  f.setAsInteger(-2);
  EXPECT_EQ(f.asHexString(), "FEFFFFFF");
  EXPECT_EQ(f.asInteger(), -2);
  // UTF-8 text comes back as it went in.
  f.setAsUtf8String("Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(f.GetasUtf8String(), "Gr\xC3\xBC\xC3\x9F" "e");
  // Hex text needs an even number of digits, and each must be a hex digit; "ABC" breaks the first
  // rule and "zz" the second.
  EXPECT_THROW(f.setAsHexString("ABC"), EConvertError);
  EXPECT_THROW(f.setAsHexString("zz"), EConvertError);
}

TEST(ZMQFrameTest, DupCopyMoveAndStreams) {
  TZMQFrame a;
  a.setAsUtf8String("payload");
  std::unique_ptr<TZMQFrame> d(a.dup());
  EXPECT_EQ(Bytes(*d), "payload");
  EXPECT_NE(d->data(), a.data());
  TZMQFrame c;
  c.copy(a);
  EXPECT_EQ(Bytes(c), "payload");
  TZMQFrame m;
  // Unlike copy, which leaves its source intact, move empties it, so a has size 0 afterwards.
  m.move(a);
  EXPECT_EQ(Bytes(m), "payload");
  EXPECT_EQ(a.size(), 0u);

  TMemoryStream s;
  s.WriteBuffer("xyz", 3);
  // The frame starts with 10 bytes and must shrink to the stream's 3. The stream stands at its end
  // after WriteBuffer, so the load cannot depend on the current position.
  TZMQFrame fromStream(10);
  fromStream.LoadFromStream(s);
  EXPECT_EQ(Bytes(fromStream), "xyz");
  TMemoryStream out;
  fromStream.SaveToStream(out);
  EXPECT_EQ(out.GetSize(), 3);
}

TEST(ZMQFrameTest, CallerMemoryIsReleasedThroughTheFreeRoutine) {
  // A static can be used by the lambda below without a capture, which keeps the lambda convertible
  // to a plain function pointer. It is set to 0 again because a static keeps its value if the test
  // is repeated in one process.
  static int freed = 0;
  freed = 0;
  char* buf = new char[4]{'a', 'b', 'c', 'd'};
  {
    // The frame uses buf directly, so the array must outlive it and is deleted by the routine, not
    // by the test. The count stays 0 while f lives and becomes 1 when the block ends.
    TZMQFrame f(buf, 4, [](void* data, void*) { delete[] static_cast<char*>(data); ++freed; }, nullptr);
    EXPECT_EQ(Bytes(f), "abcd");
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 1);
}

TEST(ZMQMsgTest, PushAddPopAndContentSize) {
  TZMQMsg m;
  EXPECT_EQ(m.pop(), nullptr);
  m.addstr("bb");
  m.pushstr("a");
  m.addint(7);
  EXPECT_EQ(m.size(), 3u);
  // One byte for "a", two for "bb" and four for the integer make 7; each pop then takes its
  // frame's bytes off the total.
  EXPECT_EQ(m.content_size(), 7u);
  EXPECT_EQ(m.popstr(), "a");
  EXPECT_EQ(m.content_size(), 6u);
  EXPECT_EQ(m.popstr(), "bb");
  EXPECT_EQ(m.popint(), 7);
  EXPECT_EQ(m.content_size(), 0u);
  EXPECT_EQ(m.size(), 0u);
}

TEST(ZMQMsgTest, WrapUnwrapRemoveAndIteration) {
  TZMQMsg m;
  m.addstr("body");
  auto* addr = new TZMQFrame();
  addr->setAsUtf8String("addr");
  // Wrapping puts the address and an empty delimiter in front, giving addr, "", body. Unwrapping
  // returns the very same address frame, now owned by the caller, and drops the delimiter, so only
  // the body is left.
  m.wrap(addr);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.getItem(1)->size(), 0u);
  std::unique_ptr<TZMQFrame> back(m.unwrap());
  EXPECT_EQ(back.get(), addr);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(Bytes(*m.first()), "body");

  m.addstr("tail");
  // The call to first also sets the cursor that next advances; next gives null once it passes the
  // last frame.
  TZMQFrame* f = m.first();
  EXPECT_EQ(Bytes(*m.next()), "tail");
  EXPECT_EQ(m.next(), nullptr);
  EXPECT_EQ(Bytes(*m.last()), "tail");
  // Remove only detaches the frame and does not delete it, so the pointer stays valid and the test
  // has to free it.
  m.remove(f);
  std::unique_ptr<TZMQFrame> removed(f);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(Bytes(*m.first()), "tail");
  TZMQFrame stranger;
  m.remove(&stranger);  // not in the list: nothing changes
  EXPECT_EQ(m.size(), 1u);
}

TEST(ZMQMsgTest, DupDumpAndHex) {
  TZMQMsg m;
  m.addstr("ab");
  TZMQFrame* bin = new TZMQFrame();
  bin->setAsHexString("0001");
  m.add(bin);
  EXPECT_EQ(m.dump(), "ab\r\n0001");
  EXPECT_EQ(m.saveasHex(), "6162\r\n0001");
  std::unique_ptr<TZMQMsg> d(m.dup());
  EXPECT_EQ(d->saveasHex(), m.saveasHex());
  TZMQMsg h;
  // The line break after the last frame does not create a third, empty frame. Loading replaces
  // what the message held, as the empty text below shows.
  h.loadfromHex("6162\r\n0001\r\n");
  EXPECT_EQ(h.size(), 2u);
  EXPECT_EQ(h.saveasHex(), "6162\r\n0001");
  h.loadfromHex("");
  EXPECT_EQ(h.size(), 0u);
}

// ---- Sockets -------------------------------------------------------------------------

class ZMQSocketTest : public ::testing::Test {
 protected:
  // A fresh context per test keeps inproc names apart, since they are known only within one
  // context. Sockets it creates are freed with it unless a test deletes them first.
  std::unique_ptr<TZMQContext> Ctx{new TZMQContext()};
};

TEST_F(ZMQSocketTest, MultipartSendAndReceive) {
  TZMQSocket* a = Ctx->Socket(TZMQSocketType::stPair);
  TZMQSocket* b = Ctx->Socket(TZMQSocketType::stPair);
  a->bind("inproc://multipart");
  b->connect("inproc://multipart");

  TZMQMsg* out = MsgOf({"1", "22", "333", "4444"});
  // For messages and string lists the result counts frames; for a single string, a stream or a
  // buffer it counts bytes.
  EXPECT_EQ(a->send(out), 4);
  EXPECT_EQ(out, nullptr);

  TZMQMsg* in = nullptr;
  EXPECT_EQ(b->recv(in), 4);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->dump(), "1\r\n22\r\n333\r\n4444");
  // Every frame but the last carried "more".
  EXPECT_TRUE(in->getItem(0)->more());
  EXPECT_TRUE(in->getItem(2)->more());
  EXPECT_FALSE(in->getItem(3)->more());
  delete in;

  EXPECT_EQ(b->send(std::vector<std::string>{"x", "y"}), 2);
  std::vector<std::string> parts;
  EXPECT_EQ(a->recv(parts), 2);
  EXPECT_EQ(parts, (std::vector<std::string>{"x", "y"}));

  EXPECT_EQ(a->send(std::string("str")), 3);
  std::string s;
  EXPECT_EQ(b->recv(s), 3);
  EXPECT_EQ(s, "str");
}

TEST_F(ZMQSocketTest, DontWaitGivesMinusOneOrRaises) {
  TZMQSocket* a = Ctx->Socket(TZMQSocketType::stPair);
  a->bind("inproc://empty");
  TZMQMsg* in = nullptr;
  // Receiving creates the message before it finds nothing to read, so even after -1 there is an
  // empty message to delete.
  EXPECT_EQ(a->recv(in, rfDontWait), -1);
  EXPECT_EQ(in->size(), 0u);
  delete in;
  // From here on the same condition raises an exception carrying EAGAIN instead of returning -1.
  a->setRaiseEAgain(true);
  try {
    std::string s;
    a->recv(s, rfDontWait);
    FAIL() << "no exception";
  } catch (const EZMQException& e) {
    EXPECT_EQ(e.errnum, EAGAIN);
  }
}

TEST_F(ZMQSocketTest, StreamsAndBuffers) {
  TZMQSocket* a = Ctx->Socket(TZMQSocketType::stPair);
  TZMQSocket* b = Ctx->Socket(TZMQSocketType::stPair);
  a->bind("inproc://streams");
  b->connect("inproc://streams");
  TMemoryStream src;
  src.WriteBuffer("0123456789", 10);
  src.SetPosition(2);
  // Sending starts at the stream's current position: 5 bytes from offset 2 of "0123456789" are
  // "23456".
  EXPECT_EQ(a->send(src, 5), 5);
  TMemoryStream dst;
  EXPECT_EQ(b->recv(dst), 5);
  std::string got(static_cast<const char*>(dst.Memory()), size_t(dst.GetSize()));
  EXPECT_EQ(got, "23456");
  EXPECT_EQ(a->sendBuffer("abc", 3), 3);
  // Zero filling supplies the terminator that the string comparison needs, because only the 3 sent
  // bytes are written.
  char buf[8] = {};
  EXPECT_EQ(b->recvBuffer(buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "abc");
}

TEST_F(ZMQSocketTest, RouterDealerCarryTheIdentity) {
  TZMQSocket* router = Ctx->Socket(TZMQSocketType::stRouter);
  TZMQSocket* dealer = Ctx->Socket(TZMQSocketType::stDealer);
  // The identity has to be set before connecting, since the peer learns it when the connection is
  // made.
  dealer->setIdentity("peer-1");
  EXPECT_EQ(dealer->Identity(), "peer-1");
  router->bind("inproc://rd");
  dealer->connect("inproc://rd");
  TZMQMsg* req = MsgOf({"7", "{}"});
  ASSERT_EQ(dealer->send(req), 2);
  TZMQMsg* got = nullptr;
  // The router puts the sender's identity in front, so two frames sent arrive as three.
  ASSERT_EQ(router->recv(got), 3);
  EXPECT_EQ(got->dump(), "peer-1\r\n7\r\n{}");
  // The reply goes back to the peer named by the first frame, which the router strips.
  ASSERT_EQ(router->send(got), 3);
  TZMQMsg* back = nullptr;
  ASSERT_EQ(dealer->recv(back), 2);
  EXPECT_EQ(back->dump(), "7\r\n{}");
  delete back;
}

TEST_F(ZMQSocketTest, OptionsReadBackWhatWasSet) {
  TZMQSocket* s = Ctx->Socket(TZMQSocketType::stDealer);
  EXPECT_EQ(s->SocketType(), TZMQSocketType::stDealer);
  s->setLinger(250);
  EXPECT_EQ(s->Linger(), 250);
  s->setRcvTimeout(123);
  EXPECT_EQ(s->RcvTimeout(), 123);
  s->setHWM(77);
  EXPECT_EQ(s->SndHWM(), 77);
  EXPECT_EQ(s->HWM(), 77);
  s->setMaxMsgSize(1 << 20);
  EXPECT_EQ(s->MaxMsgSize(), 1 << 20);
  s->setKeepAlive(TZMQKeepAlive::kaTrue);
  EXPECT_EQ(s->KeepAlive(), TZMQKeepAlive::kaTrue);
  s->setAffinity(3);
  EXPECT_EQ(s->Affinity(), 3u);
  // The asterisk lets the system choose a free port; LastEndpoint then reports the real one, so
  // only the prefix can be compared.
  s->bind("tcp://127.0.0.1:*");
  EXPECT_EQ(s->LastEndpoint().rfind("tcp://127.0.0.1:", 0), 0u);
  EXPECT_EQ(s->GetEvents() & pePollIn, 0u);
  EXPECT_THROW(s->getAcceptFilter(0), EZMQException);
  // Filter indexes must refer to an existing entry: index 0 raises before this call and works
  // after it, while index 1 still raises.
  s->AddAcceptFilter("127.0.0.1");
  EXPECT_EQ(s->getAcceptFilter(0), "127.0.0.1");
  s->setAcceptFilter(0, "127.0.0.2");
  EXPECT_EQ(s->getAcceptFilter(0), "127.0.0.2");
  EXPECT_THROW(s->setAcceptFilter(1, "x"), EZMQException);
}

TEST_F(ZMQSocketTest, BindingABusyPortRaisesAddressInUse) {
  TZMQSocket* a = Ctx->Socket(TZMQSocketType::stRouter);
  a->bind("tcp://127.0.0.1:*");
  std::string ep = a->LastEndpoint();
  TZMQSocket* b = Ctx->Socket(TZMQSocketType::stRouter);
  try {
    b->bind(ep);
    FAIL() << "bound twice";
  } catch (const EZMQException& e) {
    EXPECT_EQ(e.errnum, EADDRINUSE);
    EXPECT_EQ(std::string(e.ClassName()), "EZMQException");
    EXPECT_EQ(e.Message(), zmq_strerror(EADDRINUSE));
  }
}

TEST_F(ZMQSocketTest, ProxyForwardsBetweenFrontAndBackUntilTheContextEnds) {
  TZMQSocket* front = Ctx->Socket(TZMQSocketType::stRouter);
  TZMQSocket* back = Ctx->Socket(TZMQSocketType::stDealer);
  front->bind("inproc://front");
  back->bind("inproc://back");
  // Written by the proxy thread and read only after its join, which orders the two accesses
  // without a lock.
  bool proxyEnded = false;
  std::thread proxy([&] {
    ZMQProxy(*front, *back);
    proxyEnded = true;
  });

  std::thread worker([&] {
    TZMQSocket* w = Ctx->Socket(TZMQSocketType::stDealer);
    w->connect("inproc://back");
    TZMQMsg* m = nullptr;
    // The three frames are the client's identity added by the front router, "42" and "hello". Only
    // the last is replaced, because the identity must stay first for the router to find the way
    // back to the client.
    if (w->recv(m) == 3) {
      std::unique_ptr<TZMQFrame> payload(m->last());
      m->remove(payload.get());
      m->addstr("echo:" + payload->GetasUtf8String());
      w->send(m);
    }
    // The pointer is null after a successful send, so this frees something only if the message was
    // not sent.
    delete m;
    delete w;
  });

  TZMQSocket* client = Ctx->Socket(TZMQSocketType::stDealer);
  client->connect("inproc://front");
  TZMQMsg* req = MsgOf({"42", "hello"});
  client->send(req);
  TZMQMsg* reply = nullptr;
  ASSERT_EQ(client->recv(reply), 2);
  EXPECT_EQ(reply->dump(), "42\r\necho:hello");
  delete reply;
  worker.join();

  // The proxy loops until its context ends, so joining it before this call would hang. The client
  // socket object survives the call and is used again below.
  Ctx->Terminate();
  proxy.join();
  EXPECT_TRUE(proxyEnded);
  EXPECT_TRUE(Ctx->Terminated());
  Ctx->Terminate();  // a second time does nothing
  // A blocking call after the end fails with ETERM.
  try {
    std::string s;
    client->recv(s);
    FAIL();
  } catch (const EZMQException& e) {
    EXPECT_EQ(e.errnum, ETERM);
  }
}

TEST_F(ZMQSocketTest, TerminateAllEndsABlockingReceive) {
  TZMQSocket* s = Ctx->Socket(TZMQSocketType::stDealer);
  s->bind("inproc://blocked");
  int err = 0;
  std::thread t([&] {
    TZMQMsg* m = nullptr;  // made by recv before it blocks
    try {
      s->recv(m);
    } catch (const EZMQException& e) {
      err = e.errnum;
    }
    delete m;
  });
  // Gives the thread time to enter the blocking receive, so that the call below interrupts a wait
  // in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ZMQTerminateAll();
  t.join();
  EXPECT_EQ(err, ETERM);
  EXPECT_TRUE(ZMQTerminated());
}

TEST_F(ZMQSocketTest, ContextOptionsAndShadow) {
  EXPECT_GE(Ctx->IOThreads(), 1);
  Ctx->setMaxSockets(100);
  EXPECT_EQ(Ctx->MaxSockets(), 100);
  std::unique_ptr<TZMQContext> shadow(Ctx->Shadow());
  EXPECT_EQ(shadow->handle(), Ctx->handle());
  TZMQSocket* a = Ctx->Socket(TZMQSocketType::stPair);
  TZMQSocket* b = shadow->Socket(TZMQSocketType::stPair);
  a->bind("inproc://shadow");
  b->connect("inproc://shadow");
  a->send(std::string("via shadow"));
  std::string s;
  b->recv(s);
  EXPECT_EQ(s, "via shadow");
  // Ending the shadow leaves the libzmq context alone.
  shadow->Terminate();
  shadow.reset();
  // The pair may have lost its peer along with the shadow, and a blocking send would then wait
  // forever. Without waiting it just returns, whereas an ended context would raise.
  a->send(std::string("still alive"), sfDontWait);
  EXPECT_FALSE(Ctx->Terminated());
  delete a;  // a socket freed by hand leaves its context
}

TEST_F(ZMQSocketTest, MonitorReportsListeningAndAccepted) {
  TZMQSocket* server = Ctx->Socket(TZMQSocketType::stRouter);
  std::mutex lock;
  std::condition_variable cv;
  std::vector<TZMQMonitorEvent> seen;
  // Registered before bind so that the listening event is not missed. The callback runs on the
  // monitor's thread, hence the lock around the list.
  server->RegisterMonitor(
      [&](const TZMQEvent& ev) {
        std::lock_guard<std::mutex> g(lock);
        seen.push_back(ev.event);
        cv.notify_all();
      },
      MonitorEventBit(TZMQMonitorEvent::meListening) | MonitorEventBit(TZMQMonitorEvent::meAccepted));
  server->bind("tcp://127.0.0.1:*");
  TZMQSocket* client = Ctx->Socket(TZMQSocketType::stDealer);
  client->connect(server->LastEndpoint());
  std::unique_lock<std::mutex> g(lock);
  bool both = cv.wait_for(g, std::chrono::seconds(5), [&] {
    bool l = false, a = false;
    for (auto e : seen) {
      l = l || e == TZMQMonitorEvent::meListening;
      a = a || e == TZMQMonitorEvent::meAccepted;
    }
    return l && a;
  });
  // The callback takes this lock and deregistering waits for the monitor thread, so holding the
  // lock across that call could deadlock.
  g.unlock();
  EXPECT_TRUE(both);
  server->DeRegisterMonitor();
}

// A context freed while one of its sockets is still monitored: the monitor thread and its
// pair socket end before the sockets go, whether or not the context was ended first.
TEST(ZMQContextTest, FreeingAContextEndsTheMonitorsOfItsSockets) {
  for (bool terminateFirst : {false, true}) {
    for (int round = 0; round < 5; ++round) {
      auto ctx = std::make_unique<TZMQContext>();
      TZMQSocket* server = ctx->Socket(TZMQSocketType::stRouter);
      server->RegisterMonitor([](const TZMQEvent&) {});
      server->bind("tcp://127.0.0.1:*");
      if (terminateFirst) ctx->Terminate();
      ctx.reset();
    }
  }
}

// The monitor's own callback cannot wait for the monitor thread: it gets the exception,
// and the monitor goes when another thread deregisters it.
TEST_F(ZMQSocketTest, DeregisteringFromTheMonitorCallbackRaises) {
  TZMQSocket* server = Ctx->Socket(TZMQSocketType::stRouter);
  std::mutex lock;
  std::condition_variable cv;
  std::string message;
  bool called = false;
  server->RegisterMonitor(
      [&](const TZMQEvent&) {
        // Stays "none" if no exception comes, so the final comparison would fail visibly.
        std::string text = "none";
        try {
          server->DeRegisterMonitor();
        } catch (const Exception& e) {
          text = e.Message();
        }
        std::lock_guard<std::mutex> g(lock);
        // Keeps the text of the first call only. It is set under the lock together with the flag,
        // so the waiting test never sees the flag without its message.
        if (!called) message = text;
        called = true;
        cv.notify_all();
      },
      MonitorEventBit(TZMQMonitorEvent::meListening));
  server->bind("tcp://127.0.0.1:*");
  std::unique_lock<std::mutex> g(lock);
  ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return called; }));
  g.unlock();
  EXPECT_EQ(message, "error in WaitForSingleObject for Monitor Thread");
  // The refused attempt left the monitor running. It has to end here, before the locals its
  // callback captured by reference are destroyed.
  server->DeRegisterMonitor();
}

}  // namespace

}  // namespace zmq_objects_test
