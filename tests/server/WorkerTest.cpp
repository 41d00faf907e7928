#include "server/App.Worker.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "framework/IdleMemory.h"
#include "framework/StreamImp.h"
#include "server/App.Worker.Control.h"
#include "server/App.Worker.IO.h"
#include "server/App.Worker.Thumbnail.h"
#include "server/ConsoleOut.h"
#include "server/zmqobjects.h"
#include "tests/server/StdoutCapture.h"

namespace worker_test {

namespace {

std::string Text(TZMQFrame* f) { return f ? f->GetasUtf8String() : std::string("<none>"); }

std::vector<std::string> Frames(TZMQMsg* m) {
  std::vector<std::string> r;
  for (size_t i = 0; m && i < m->size(); ++i) r.push_back(Text(m->getItem(i)));
  return r;
}

std::unique_ptr<TZMQFrame> Frame(const std::string& s) {
  auto f = std::make_unique<TZMQFrame>();
  f->setAsUtf8String(s);
  return f;
}

// ---- Error replies and the cancelled list ----------------------------------------------

TEST(ErrorReplyTest, CodeIsAnIntegerAndExtraAString) {
  IPtr<IJsonObject> r = CreateErrorReply(111, "");
  EXPECT_EQ(r->AsJSon(), "{\"error\":{\"extra\":\"\",\"code\":111}}");
  EXPECT_EQ(r->GetO("error.code")->GetDataType(), stInt);
  EXPECT_EQ(r->GetO("error.extra")->GetDataType(), stString);
  EXPECT_EQ(CreateErrorReply(102, "/data/out")->GetS("error.extra"), "/data/out");
}

TEST(ErrorReplyTest, AddErrorKeepsOtherMembersAndReplacesAnEarlierError) {
  IPtr<IJsonObject> reply = ParseJSONText("{\"success\":[1],\"error\":{\"code\":1}}");
  IPtr<IJsonObject> result;
  AddErrorToReply(reply, 105, "x", result);
  EXPECT_EQ(result.get(), reply.get());
  EXPECT_EQ(reply->GetI("error.code"), 105);
  EXPECT_EQ(reply->GetS("error.extra"), "x");
  EXPECT_EQ(reply->GetA("success")->Length(), 1);

  for (IPtr<IJsonObject> start : {IPtr<IJsonObject>(), ParseJSONText("[1,2]"), ParseJSONText("\"s\"")}) {
    AddErrorToReply(start, 100, "", result);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->AsJSon(), CreateErrorReply(100, "")->AsJSon());
    EXPECT_EQ(result.get(), start.get());
  }
}

class CancelledListTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearCancelledRequests(); }
  void TearDown() override { ClearCancelledRequests(); }
};

TEST_F(CancelledListTest, EachOccurrenceIsConsumedOnce) {
  AddCancelledRequests({5, 6, 5});
  EXPECT_TRUE(TestAndRemoveCancelledRequest(5));
  EXPECT_TRUE(TestAndRemoveCancelledRequest(5));
  EXPECT_FALSE(TestAndRemoveCancelledRequest(5));
  EXPECT_TRUE(TestAndRemoveCancelledRequest(6));
  EXPECT_EQ(CancelledRequestCount(), 0u);
}

TEST_F(CancelledListTest, OnlyTheMostRecentIdsAreKept) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < int32_t(MaxCancelledRequests) + 10; ++i) ids.push_back(i);
  AddCancelledRequests(ids);
  EXPECT_EQ(CancelledRequestCount(), MaxCancelledRequests);
  EXPECT_FALSE(TestAndRemoveCancelledRequest(0));
  EXPECT_FALSE(TestAndRemoveCancelledRequest(9));
  EXPECT_TRUE(TestAndRemoveCancelledRequest(10));
  EXPECT_TRUE(TestAndRemoveCancelledRequest(int32_t(MaxCancelledRequests) + 9));
}

TEST(RequestIdTest, DecimalNumbersAndMinusOneForAnythingElse) {
  struct {
    const char* Text;
    int32_t Id;
  } cases[] = {{"7", 7},          {"-5", -5},        {"+3", 3},          {"0042", 42},
               {"2147483647", 2147483647},           {"-2147483648", -2147483647 - 1},
               {"-1", -1},        {"2147483648", -1}, {"99999999999999999999", -1},
               {"", -1},          {"-", -1},         {"abc", -1},        {"12a", -1},
               {" 7", -1},        {"0x10", -1}};
  for (const auto& c : cases) EXPECT_EQ(RequestIdAsInteger(c.Text), c.Id) << c.Text;
}

// ---- Reply builders ---------------------------------------------------------------------

class ResponseBuilderTest : public ::testing::Test {
 protected:
  std::unique_ptr<TZMQFrame> IdentityFrame = Frame(std::string("\0peer", 5));
  std::unique_ptr<TZMQFrame> MsgIDFrame = Frame("17");
  TZMQFrame& Identity = *IdentityFrame;
  TZMQFrame& MsgID = *MsgIDFrame;
  TResponseBuilder Builder{&MsgID, &Identity};
};

TEST_F(ResponseBuilderTest, JsonRepliesAreCompactSevenBitText) {
  IPtr<IJsonObject> json = TJsonObject::Create(stObject);
  json->AsObject()->PutS("name", "Gr\xC3\xBC\xC3\x9F" "e");
  auto m = Builder.BuildResponseFrom(json);
  EXPECT_EQ(Frames(m.get()), (std::vector<std::string>{std::string("\0peer", 5), "17", "application/json",
                                                        "{\"name\":\"Gr\\u00fc\\u00dfe\"}"}));
  // The request's frames stay with the caller.
  EXPECT_EQ(Identity.size(), 5u);
  EXPECT_EQ(Text(&MsgID), "17");

  EXPECT_EQ(Text(Builder.BuildResponseFrom(IPtr<IJsonObject>())->getItem(3)), "{}");
  IPtr<IJsonObject> books = ParseJSONText("[\"a\"]");
  EXPECT_EQ(Text(Builder.BuildResponseFrom("book", books)->getItem(3)), "{\"book\":[\"a\"]}");
  // The name is a member name, never a path.
  EXPECT_EQ(Text(Builder.BuildResponseFrom("a.b", books)->getItem(3)), "{\"a.b\":[\"a\"]}");
}

TEST_F(ResponseBuilderTest, StreamRepliesCarryTheWholeStream) {
  IPtr<IStream> png = Supports<IStream>(TIMemoryStreamCreator().CreateInterface());
  ASSERT_TRUE(png);
  const char bytes[] = "\x89PNG\r\n\x1a\n\0rest";
  png->WriteBuffer(bytes, sizeof bytes - 1);  // left positioned at its end
  auto m = Builder.BuildResponseFrom("image/png", png);
  ASSERT_EQ(m->size(), 4u);
  EXPECT_EQ(Text(m->getItem(2)), "image/png");
  EXPECT_EQ(Text(m->getItem(3)), std::string(bytes, sizeof bytes - 1));

  auto empty = Builder.BuildResponseFrom("image/png", IPtr<IStream>());
  EXPECT_EQ(empty->getItem(3)->size(), 0u);
}

TEST_F(ResponseBuilderTest, ATakenStreamIsSentFromItsOwnBytesAndLivesUntilTheReplyGoes) {
  IPtr<IMemoryStream> stream = Supports<IMemoryStream>(TIMemoryStreamCreator().CreateInterface());
  ASSERT_TRUE(stream);
  const char bytes[] = "\x89PNG\r\n\x1a\n\0rest";
  stream->WriteBuffer(bytes, sizeof bytes - 1);
  const IPtr<IMemoryStream> watch = stream;
  const auto references = [&] {
    const int32_t n = watch->_AddRef();
    watch->_Release();
    return n - 1;
  };
  auto m = Builder.BuildResponseTaking("image/png", stream);
  ASSERT_EQ(m->size(), 4u);
  EXPECT_EQ(Text(m->getItem(2)), "image/png");
  EXPECT_EQ(m->getItem(3)->data(), watch->Memory());
  EXPECT_EQ(Text(m->getItem(3)), std::string(bytes, sizeof bytes - 1));
  // The caller lets its stream go: the frame's reference keeps the bytes until the
  // message is gone.
  stream = nullptr;
  EXPECT_EQ(references(), 2);
  m.reset();
  EXPECT_EQ(references(), 1);

  // An empty stream gives an empty frame.
  IPtr<IMemoryStream> none = Supports<IMemoryStream>(TIMemoryStreamCreator().CreateInterface());
  EXPECT_EQ(Builder.BuildResponseTaking("image/png", none)->getItem(3)->size(), 0u);
  EXPECT_EQ(Builder.BuildResponseTaking("image/png", IPtr<IMemoryStream>())->getItem(3)->size(), 0u);
}

TEST_F(ResponseBuilderTest, MemoryRepliesAreNotCopied) {
  static const char image[] = "BMxxxx";
  auto m = Builder.BuildResponseFrom("image/bmp", image, 6);
  EXPECT_EQ(m->getItem(3)->data(), static_cast<const void*>(image));
  EXPECT_EQ(Text(m->getItem(3)), "BMxxxx");
}

// ---- Dispatch ---------------------------------------------------------------------------

class TProbeWorker : public TWorker {
 public:
  using TWorker::TWorker;
  void RegisterTasks() override {
    RegisterTask("Echo", &TProbeWorker::Echo);
    RegisterTask("fail", [](const IPtr<IJsonObject>&, const TResponseBuilder&, std::unique_ptr<TZMQMsg>&) {
      throw EArgumentException("boom");
    });
    RegisterTask("silent", [](const IPtr<IJsonObject>&, const TResponseBuilder&, std::unique_ptr<TZMQMsg>&) {});
  }
  void Echo(const IPtr<IJsonObject>& Msg, const TResponseBuilder& RB, std::unique_ptr<TZMQMsg>& Response) {
    Response = RB.BuildResponseFrom("echo", Msg->GetO("value"));
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearCancelledRequests(); }
  void TearDown() override { ClearCancelledRequests(); }

  // Serves one request; the reply's frames (empty: no reply) and the console output.
  std::vector<std::string> Serve(TWorker& w, const std::string& id, const std::string& payload) {
    auto identity = Frame("peer"), msgID = Frame(id), body = Frame(payload);
    FlushConsole();
    testing::internal::CaptureStdout();
    auto reply = w.HandleRequest(*identity, *msgID, *body);
    FlushConsole();  // the line per request is handed to the console's writer
    Console = testing::internal::GetCapturedStdout();
    return Frames(reply.get());
  }
  static std::vector<std::string> Json(const std::string& id, const std::string& text) {
    return {"peer", id, "application/json", text};
  }

  std::string Console;
  std::unique_ptr<TWorker> IO{New<TIOWorker>("backend", nullptr)};
  std::unique_ptr<TWorker> Control{New<TControlWorker>("control", nullptr)};
  std::unique_ptr<TWorker> Probe{New<TProbeWorker>("backend", nullptr)};
};

TEST_F(DispatchTest, TaskTables) {
  EXPECT_TRUE(IO->HasTask("keepalive"));
  EXPECT_TRUE(IO->HasTask("KEEPALIVE"));
  EXPECT_TRUE(IO->HasTask("setlanguage"));
  EXPECT_TRUE(IO->HasTask("dragfiles"));
  EXPECT_TRUE(IO->HasTask("transferrecipe"));
  EXPECT_TRUE(IO->HasTask("detail"));
  EXPECT_TRUE(IO->HasTask("getuiasset"));
  EXPECT_TRUE(IO->HasTask("getpresets"));
  EXPECT_TRUE(IO->HasTask("Apply"));
  EXPECT_EQ(IO->TaskCount(), 18u);
  EXPECT_TRUE(Control->HasTask("cancelrequests"));
  EXPECT_EQ(Control->TaskCount(), 1u);
  std::unique_ptr<TWorker> thumbs(New<TThumbnailWorker>("backend", nullptr));
  EXPECT_FALSE(thumbs->HasTask("keepalive"));
  EXPECT_TRUE(thumbs->HasTask("fxthumbnail"));
  EXPECT_TRUE(thumbs->HasTask("dbthumb"));
  EXPECT_TRUE(thumbs->HasTask("thumbasset"));
  // A key registered with capitals is found in lower case; a second registration replaces.
  EXPECT_TRUE(Probe->HasTask("echo"));
  Probe->RegisterTask("ECHO", [](const IPtr<IJsonObject>&, const TResponseBuilder& RB,
                                 std::unique_ptr<TZMQMsg>& R) { R = RB.BuildResponseFrom(nullptr); });
  EXPECT_EQ(Probe->TaskCount(), 3u);
  EXPECT_EQ(Serve(*Probe, "1", "{\"task\":\"echo\",\"value\":5}"), Json("1", "{}"));
}

TEST_F(DispatchTest, KeepAliveInAnyCase) {
  EXPECT_EQ(Serve(*IO, "7", "{\"task\":\"KeepAlive\",\"other\":{\"x\":[1]}}"), Json("7", "{}"));
  EXPECT_EQ(Console, "backend: keepalive\n");
  // Text after the value is ignored by the lenient parser.
  EXPECT_EQ(Serve(*IO, "8", "{task:'keepAlive'} trailing"), Json("8", "{}"));
}

TEST_F(DispatchTest, UnknownTasksAreLoggedAndNotAnswered) {
  EXPECT_TRUE(Serve(*IO, "1", "{\"task\":\"getuiasset\"}").empty());
  EXPECT_EQ(Console, "backend: getuiasset\n");
  EXPECT_TRUE(Serve(*Probe, "1", "{\"task\":\"silent\"}").empty());
  // Control characters of a key do not break the console line.
  EXPECT_TRUE(Serve(*IO, "1", "{\"task\":\"a\\nb\"}").empty());
  EXPECT_EQ(Console, "backend: a?b\n");
}

TEST_F(DispatchTest, MalformedRequestsGetNoReply) {
  const char* payloads[] = {"", "not json", "[1,2]", "\"keepalive\"", "{\"x\":1}", "{\"task\":5}",
                            "{\"task\":null}", "{\"task\":[\"keepalive\"]}", "\xff\xfe{", "{\"task\":\"keepalive\""};
  for (const char* p : payloads) {
    EXPECT_TRUE(Serve(*IO, "3", p).empty()) << p;
    EXPECT_NE(Console.find("backend: ignoring"), std::string::npos) << p;
  }
  std::string deep(100000, '[');
  EXPECT_TRUE(Serve(*IO, "3", deep).empty());
  EXPECT_EQ(Serve(*IO, "4", "{\"task\":\"keepalive\"}"), Json("4", "{}"));
}

TEST_F(DispatchTest, AFailingHandlerIsLoggedAndTheNextRequestServed) {
  EXPECT_TRUE(Serve(*Probe, "1", "{\"task\":\"fail\"}").empty());
  EXPECT_EQ(Console, "backend: fail\nbackend: fail failed: EArgumentException: boom\n");
  EXPECT_EQ(Serve(*Probe, "2", "{\"task\":\"echo\",\"value\":[1]}"), Json("2", "{\"echo\":[1]}"));
}

TEST_F(DispatchTest, CancelRequestsThenTheIdIsAnsweredWith111Once) {
  EXPECT_EQ(Serve(*Control, "9", "{\"task\":\"cancelrequests\",\"ids\":[3,4]}"),
            Json("9", "{\"cancelled\":[]}"));
  EXPECT_EQ(Console, "control: cancelrequests\nCancelling requests [3,4]\n");
  // Members are written in the order of their names' hash: "extra" before "code".
  const std::string cancelled = "{\"error\":{\"extra\":\"\",\"code\":111}}";
  EXPECT_EQ(Serve(*IO, "4", "{\"task\":\"keepalive\"}"), Json("4", cancelled));
  EXPECT_EQ(Console, "");  // no handler ran
  EXPECT_EQ(Serve(*IO, "4", "{\"task\":\"keepalive\"}"), Json("4", "{}"));
  // Any payload of a cancelled id gets the error, also one that would get no reply.
  EXPECT_EQ(Serve(*IO, "3", "garbage"), Json("3", cancelled));
}

TEST_F(DispatchTest, CancelRequestsReadsEveryIdAsAnInteger) {
  // Text, a fraction, null, true, an object: each is read as the JSON library reads an
  // integer ("6" -> 6, 7.5 -> 8, null and {} -> 0, true -> 1).
  EXPECT_EQ(Serve(*Control, "1", "{\"task\":\"cancelrequests\",\"ids\":[\"6\",7.5,null,true,{},-1]}"),
            Json("1", "{\"cancelled\":[]}"));
  EXPECT_EQ(Console, "control: cancelrequests\nCancelling requests [\"6\",7.5,null,true,{},-1]\n");
  EXPECT_EQ(CancelledRequestCount(), 6u);
  const std::string cancelled = "{\"error\":{\"extra\":\"\",\"code\":111}}";
  struct {
    const char* Id;
    bool Cancelled;
  } served[] = {{"6", true},   {"8", true},  {"7", false}, {"0", true},   {"0", true},   {"1", true},
                {"abc", true}, {"abc", false}, {"-1", false}, {"6", false}, {"", false}};
  for (const auto& r : served)
    EXPECT_EQ(Serve(*IO, r.Id, "{\"task\":\"keepalive\"}"), Json(r.Id, r.Cancelled ? cancelled : "{}")) << r.Id;
  EXPECT_EQ(CancelledRequestCount(), 0u);
}

TEST_F(DispatchTest, ARequestIdThatIsNoNumberCountsAsMinusOne) {
  AddCancelledRequests({-1, -1});
  const std::string cancelled = "{\"error\":{\"extra\":\"\",\"code\":111}}";
  EXPECT_EQ(Serve(*IO, "abc", "{\"task\":\"keepalive\"}"), Json("abc", cancelled));
  EXPECT_EQ(Serve(*IO, "99999999999", "{\"task\":\"keepalive\"}"), Json("99999999999", cancelled));
  EXPECT_EQ(Serve(*IO, "", "{\"task\":\"keepalive\"}"), Json("", "{}"));
  // Numbers are matched by value, not by their text.
  AddCancelledRequests({12});
  EXPECT_EQ(Serve(*IO, "+0012", "{\"task\":\"keepalive\"}"), Json("+0012", cancelled));
}

TEST_F(DispatchTest, CancelRequestsWithoutAnArrayChangesNothing) {
  // An id past 32 bits names no request: it is not taken.
  EXPECT_EQ(Serve(*Control, "1", "{\"task\":\"cancelrequests\",\"ids\":[4294967297,-4294967297]}"),
            Json("1", "{\"cancelled\":[]}"));
  EXPECT_EQ(CancelledRequestCount(), 0u);
  for (const char* p : {"{\"task\":\"cancelrequests\"}", "{\"task\":\"cancelrequests\",\"ids\":7}",
                        "{\"task\":\"cancelrequests\",\"ids\":{\"a\":1}}", "{\"task\":\"cancelrequests\",\"ids\":null}"}) {
    EXPECT_EQ(Serve(*Control, "2", p), Json("2", "{\"cancelled\":[]}"));
    EXPECT_EQ(Console, "control: cancelrequests\n");
  }
  EXPECT_EQ(CancelledRequestCount(), 0u);
  EXPECT_EQ(Serve(*IO, "1", "{\"task\":\"keepalive\"}"), Json("1", "{}"));
}

// ---- Servers ----------------------------------------------------------------------------

TEST(DrawPortTest, StaysInTheHalfOpenRange) {
  EXPECT_EQ(DrawPort(5555, 5555), 5555);
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) seen.insert(DrawPort(50000, 50004));
  EXPECT_EQ(seen, (std::set<int>{50000, 50001, 50002, 50003}));
}

TEST(ServerStartTest, ABusyOnePortRangeGivesUpWithPortZero) {
  TZMQContext other;
  TZMQSocket* holder = other.Socket(TZMQSocketType::stRouter);
  holder->bind("tcp://127.0.0.1:*");
  std::string ep = holder->LastEndpoint();
  int busy = std::stoi(ep.substr(ep.rfind(':') + 1));

  TZMQContext ctx;
  TManualResetEvent sync;
  int bound = -1;
  std::string problem;
  TWorker::Start(TWorker::ClassOf<TIOWorker>(), &ctx, busy, busy, 1, "busy", sync, bound, &problem);
  EXPECT_EQ(bound, 0);
  EXPECT_FALSE(sync.IsSet());
  // The reason names the port and the system's cause (one port: one attempt).
  EXPECT_EQ(problem, "no port of the port " + std::to_string(busy) + " could be bound in 1 attempt (last: port " +
                         std::to_string(busy) + ": " + zmq_strerror(EADDRINUSE) + ")");
  // An impossible range fails the same way.
  TWorker::Start(TWorker::ClassOf<TIOWorker>(), &ctx, 70000, 70010, 1, "busy2", sync, bound, &problem);
  EXPECT_EQ(bound, 0);
  EXPECT_NE(problem.find("the range 70000-70010"), std::string::npos) << problem;
  EXPECT_NE(problem.find("is no TCP port"), std::string::npos) << problem;
}

TEST(ServerStartTest, ASmallRangeHasEachPortTried) {
  // Ten ports, nine of them busy: ten random draws would miss the free one now and then;
  // each port is tried once instead, so the free one is always found.
  std::vector<std::unique_ptr<TZMQContext>> holders;
  int base = 0, free = 0;
  for (int tries = 0; tries < 50 && !free; ++tries) {
    holders.clear();
    auto probe = std::make_unique<TZMQContext>();
    TZMQSocket* first = probe->Socket(TZMQSocketType::stRouter);
    first->bind("tcp://127.0.0.1:*");
    const std::string ep = first->LastEndpoint();
    base = std::stoi(ep.substr(ep.rfind(':') + 1));
    holders.push_back(std::move(probe));
    bool all = base + 10 <= 65535;
    for (int k = 1; k < 10 && all; ++k) {
      auto h = std::make_unique<TZMQContext>();
      try {
        h->Socket(TZMQSocketType::stRouter)->bind("tcp://127.0.0.1:" + std::to_string(base + k));
      } catch (const EZMQException&) {
        all = false;
      }
      holders.push_back(std::move(h));
    }
    if (all) {
      // Free the port in the middle.
      holders[5].reset();
      free = base + 5;
    }
  }
  ASSERT_NE(free, 0);
  for (int round = 0; round < 20; ++round) {
    TZMQContext ctx;
    ctx.setLinger(0);
    TManualResetEvent sync;
    int bound = -1;
    std::string problem;
    std::thread server([&] {
      TWorker::Start(TWorker::ClassOf<TIOWorker>(), &ctx, base, base + 10, 1, "small" + std::to_string(round), sync,
                     bound, &problem);
    });
    if (!sync.WaitFor(std::chrono::seconds(20))) {
      ctx.Terminate();
      server.join();
      FAIL() << "no port bound in round " << round << ": " << problem;
    }
    EXPECT_EQ(bound, free);
    ctx.Terminate();
    server.join();
  }
}

TEST(ServerStartTest, ServesOverTcpUntilTheContextEnds) {
  ClearCancelledRequests();
  auto ctx = std::make_unique<TZMQContext>();
  ctx->setLinger(0);
  TManualResetEvent sync;
  int bound = 0;
  std::thread server([&] {
    TWorker::Start(TWorker::ClassOf<TIOWorker>(), ctx.get(), 49152, 65535, 3, "backend-test", sync, bound);
  });
  ASSERT_TRUE(sync.WaitFor(std::chrono::seconds(10)));
  ASSERT_GE(bound, 49152);
  ASSERT_LT(bound, 65535);

  TZMQContext clientCtx;
  clientCtx.setLinger(0);
  TZMQSocket* client = clientCtx.Socket(TZMQSocketType::stDealer);
  client->setRcvTimeout(10000);
  client->connect("tcp://127.0.0.1:" + std::to_string(bound));
  TStdoutCapture console;
  for (int i = 0; i < 5; ++i) client->send(std::vector<std::string>{std::to_string(i), "{\"task\":\"keepalive\"}"});
  // A message with too few frames is dropped without ending a worker.
  client->send(std::vector<std::string>{"lonely"});
  std::set<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    std::vector<std::string> reply;
    ASSERT_EQ(client->recv(reply), 3);
    EXPECT_EQ(reply[1], "application/json");
    EXPECT_EQ(reply[2], "{}");
    ids.insert(reply[0]);
  }
  EXPECT_EQ(ids.size(), 5u);
  std::vector<std::string> after;
  client->send(std::vector<std::string>{"99", "{\"task\":\"keepalive\"}"});
  ASSERT_EQ(client->recv(after), 3);
  EXPECT_EQ(after[0], "99");
  // The worker that dropped the short message writes its line on its own time, which
  // may come after the other workers have answered everything else.
  EXPECT_TRUE(console.WaitFor("backend-test: ignoring a message of 2 frames")) << console.Text();

  ctx->Terminate();
  server.join();  // Start returns once its worker threads have ended
  ctx.reset();
}

// A client that speaks to a server's TCP port: a DEALER in a context of its own.
struct TTcpClient {
  explicit TTcpClient(int Port) {
    Ctx.setLinger(0);
    Socket = Ctx.Socket(TZMQSocketType::stDealer);
    Socket->setRcvTimeout(10000);
    Socket->connect("tcp://127.0.0.1:" + std::to_string(Port));
  }
  TZMQContext Ctx;
  TZMQSocket* Socket;
};

// A server of worker class W on a thread of its own, ended and joined when it goes.
struct TTestServer {
  TTestServer(const TWorkerClass& W, int Threads, const std::string& Channel) {
    Ctx->setLinger(0);
    Thread = std::thread([this, W, Threads, Channel] {
      TWorker::Start(W, Ctx.get(), 49152, 65535, Threads, Channel, Sync, Port);
    });
    if (!Sync.WaitFor(std::chrono::seconds(10))) Port = 0;
  }
  ~TTestServer() {
    Ctx->Terminate();
    Thread.join();
  }
  std::unique_ptr<TZMQContext> Ctx = std::make_unique<TZMQContext>();
  TManualResetEvent Sync;
  int Port = 0;
  std::thread Thread;
};

TEST(ServerStartTest, ManyClientsGetEveryReplyWholeAndInTheOrderTheyAsked) {
  ClearCancelledRequests();
  TTestServer server(TWorker::ClassOf<TIOWorker>(), 1, "backend-many");
  ASSERT_GT(server.Port, 0);
  // More clients and requests in flight than the proxy takes in one burst, so that it
  // meets full bursts, replies between them, and sleeps between the rounds.
  constexpr int kClients = 64, kInFlight = 6, kRounds = 3;
  std::vector<std::unique_ptr<TTcpClient>> clients;
  for (int c = 0; c < kClients; ++c) clients.push_back(std::make_unique<TTcpClient>(server.Port));
  TStdoutCapture console;  // the line per request
  for (int round = 0; round < kRounds; ++round) {
    for (int n = 0; n < kInFlight; ++n)
      for (int c = 0; c < kClients; ++c)
        clients[size_t(c)]->Socket->send(std::vector<std::string>{
            std::to_string(c * 1000 + round * kInFlight + n), "{\"task\":\"keepalive\",\"client\":" + std::to_string(c) + "}"});
    // One worker serves the requests in the order they came: each client's replies come
    // in the order it asked, each exactly the keepalive reply to its own request id.
    for (int c = 0; c < kClients; ++c)
      for (int n = 0; n < kInFlight; ++n) {
        std::vector<std::string> reply;
        ASSERT_EQ(clients[size_t(c)]->Socket->recv(reply), 3) << "client " << c << ", round " << round << ", reply " << n;
        const std::vector<std::string> want = {std::to_string(c * 1000 + round * kInFlight + n), "application/json", "{}"};
        ASSERT_EQ(reply, want) << "client " << c << ", round " << round;
      }
  }
  // Nothing more came: no reply twice.
  for (auto& client : clients) {
    client->Socket->setRcvTimeout(0);
    std::vector<std::string> extra;
    EXPECT_LT(client->Socket->recv(extra), 0);
  }
}

// A worker whose "hold" task keeps its thread until the test lets it go.
struct THoldGate {
  std::mutex Lock;
  std::condition_variable Cond;
  int Started = 0;
  bool Open = false;
};
THoldGate& Gate() {
  static THoldGate g;
  return g;
}

class THoldWorker : public TWorker {
 public:
  using TWorker::TWorker;
  void RegisterTasks() override {
    RegisterTask("keepalive", [](const IPtr<IJsonObject>&, const TResponseBuilder& RB, std::unique_ptr<TZMQMsg>& R) {
      R = RB.BuildResponseFrom(TJsonObject::Create(stObject));
    });
    RegisterTask("hold", [](const IPtr<IJsonObject>&, const TResponseBuilder& RB, std::unique_ptr<TZMQMsg>& R) {
      THoldGate& g = Gate();
      std::unique_lock<std::mutex> lock(g.Lock);
      ++g.Started;
      g.Cond.notify_all();
      g.Cond.wait(lock, [&] { return g.Open; });
      R = RB.BuildResponseFrom("held", TJsonObject::Create(stObject));
    });
  }
};

// Waits until Count "hold" requests have started (10 minutes at most).
bool HoldsStarted(int Count) {
  THoldGate& g = Gate();
  std::unique_lock<std::mutex> lock(g.Lock);
  return g.Cond.wait_for(lock, std::chrono::minutes(10), [&] { return g.Started >= Count; });
}

void OpenGate(bool Open) {
  THoldGate& g = Gate();
  std::lock_guard<std::mutex> lock(g.Lock);
  g.Open = Open;
  if (!Open) g.Started = 0;
  g.Cond.notify_all();
}

TEST(ServerStartTest, ARequestGoesToAFreeThreadAndWaitsOnlyWhenEveryThreadIsBusy) {
  ClearCancelledRequests();
  OpenGate(false);
  TTestServer server(TWorker::ClassOf<THoldWorker>(), 2, "backend-free");
  struct TOpenAtEnd {
    ~TOpenAtEnd() { OpenGate(true); }  // the server joins its threads: none may stay held
  } openAtEnd;
  ASSERT_GT(server.Port, 0);
  TTcpClient client(server.Port);
  // A keepalive on a free thread takes milliseconds; the bound only ends a test that fails.
  client.Socket->setRcvTimeout(120000);

  // One thread held: every keepalive is answered by the other, one after the other, while
  // the held request waits (round-robin handing would put every second one behind it).
  client.Socket->send(std::vector<std::string>{"1", "{\"task\":\"hold\"}"});
  ASSERT_TRUE(HoldsStarted(1));
  for (int i = 0; i < 6; ++i) {
    const std::string id = std::to_string(100 + i);
    client.Socket->send(std::vector<std::string>{id, "{\"task\":\"keepalive\"}"});
    std::vector<std::string> reply;
    ASSERT_EQ(client.Socket->recv(reply), 3) << "keepalive " << i;
    ASSERT_EQ(reply, (std::vector<std::string>{id, "application/json", "{}"})) << "keepalive " << i;
  }

  // Both threads held: the requests wait in the front end, none is lost, and they are all
  // answered once the threads are free again.
  client.Socket->send(std::vector<std::string>{"2", "{\"task\":\"hold\"}"});
  ASSERT_TRUE(HoldsStarted(2));
  std::set<std::string> waiting;
  for (int i = 0; i < 20; ++i) {
    const std::string id = std::to_string(200 + i);
    client.Socket->send(std::vector<std::string>{id, "{\"task\":\"keepalive\"}"});
    waiting.insert(id);
  }
  client.Socket->setRcvTimeout(200);
  std::vector<std::string> early;
  EXPECT_LT(client.Socket->recv(early), 0) << "answered while every thread was busy: " << (early.empty() ? "" : early[0]);
  client.Socket->setRcvTimeout(120000);
  OpenGate(true);
  std::set<std::string> held = {"1", "2"};
  while (!waiting.empty() || !held.empty()) {
    std::vector<std::string> reply;
    ASSERT_EQ(client.Socket->recv(reply), 3);
    if (reply[2] == "{\"held\":{}}")
      EXPECT_EQ(held.erase(reply[0]), 1u) << reply[0];
    else
      EXPECT_EQ(waiting.erase(reply[0]), 1u) << reply[0];
  }
}

TEST(ForwardMessagesTest, MovesWholeMessagesBothWaysInOrderUntilTheContextEnds) {
  TZMQContext ctx;
  ctx.setLinger(0);
  TZMQSocket* front = ctx.Socket(TZMQSocketType::stRouter);
  TZMQSocket* back = ctx.Socket(TZMQSocketType::stDealer);
  front->bind("inproc://forward-front");
  back->bind("inproc://forward-back");
  // Messages of every shape: one frame, empty frames, many frames, a large frame.
  const std::vector<std::vector<std::string>> shapes = {
      {"a"}, {"", "b", ""}, {"1", "2", "3", "4", "5", "6", "7"}, {std::string(70000, 'x')}};
  // Each client sends more messages than the proxy moves in one burst.
  constexpr int kClients = 3, kRounds = 150;
  const int total = kClients * kRounds * int(shapes.size());

  // A worker that answers each message with its frames and one more, "re".
  std::thread worker([&] {
    std::unique_ptr<TZMQSocket> w(ctx.Socket(TZMQSocketType::stDealer));
    // Long waits: on a machine busy with other work the replies can take many seconds, and
    // the waits end only when something is lost.
    w->setRcvTimeout(120000);
    w->connect("inproc://forward-back");
    for (int n = 0; n < total; ++n) {
      std::vector<std::string> m;
      if (w->recv(m) < 0) break;
      m.push_back("re");
      w->send(m);
    }
  });

  std::vector<TZMQSocket*> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(ctx.Socket(TZMQSocketType::stDealer));
    clients.back()->setRcvTimeout(120000);
    clients.back()->connect("inproc://forward-front");
  }
  auto expected = [&](int c, int n) {
    std::vector<std::string> m = {std::to_string(c) + "/" + std::to_string(n)};
    const auto& shape = shapes[size_t(n) % shapes.size()];
    m.insert(m.end(), shape.begin(), shape.end());
    return m;
  };
  for (int n = 0; n < kRounds * int(shapes.size()); ++n)
    for (int c = 0; c < kClients; ++c) clients[size_t(c)]->send(expected(c, n));
  // The requests wait on the front before the proxy starts: it meets many bursts' worth.
  int result = 0, error = 0;
  std::thread proxy([&] {
    result = ForwardMessages(*front, *back);
    error = zmq_errno();
  });
  // Each client gets its own replies, whole and in the order it asked.
  for (int c = 0; c < kClients; ++c)
    for (int n = 0; n < kRounds * int(shapes.size()); ++n) {
      std::vector<std::string> reply;
      ASSERT_GE(clients[size_t(c)]->recv(reply), 0) << "client " << c << ", reply " << n;
      std::vector<std::string> want = expected(c, n);
      want.push_back("re");
      ASSERT_EQ(reply, want) << "client " << c << ", reply " << n;
    }
  worker.join();

  ctx.Terminate();
  proxy.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, ETERM);
}

}  // namespace

// ---- Giving memory back when idle -------------------------------------------------------

// The release runs once per idle period: only after a request, only when no request is
// running, only when the last one ended at least the delay ago; a new request starts a
// new period.
TEST(IdleMemoryKeeperTest, ReleasesOncePerIdlePeriod) {
  using namespace std::chrono_literals;
  int released = 0;
  TIdleMemoryKeeper k(2000ms, [&] { ++released; });
  const auto t0 = TIdleMemoryKeeper::TClock::time_point{} + 100s;
  EXPECT_FALSE(k.Waited(t0 + 10s));  // a fresh worker has nothing to give back
  k.RequestStarted(t0);
  EXPECT_FALSE(k.Waited(t0 + 10s));  // busy however long it runs
  k.RequestFinished(t0 + 11s);
  EXPECT_FALSE(k.Waited(t0 + 12s));  // idle, but not long enough
  EXPECT_TRUE(k.Waited(t0 + 13s));
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(k.Waited(t0 + 20s));  // once for the period
  k.RequestStarted(t0 + 30s);
  k.RequestStarted(t0 + 30s);
  k.RequestFinished(t0 + 31s);
  EXPECT_FALSE(k.Waited(t0 + 40s));  // one of two still runs
  k.RequestFinished(t0 + 41s);
  EXPECT_FALSE(k.Waited(t0 + 42s));
  EXPECT_TRUE(k.Waited(t0 + 43s));
  EXPECT_EQ(released, 2);
}

// A worker thread whose wait for a request runs out releases what it kept for the next
// request (its own buffers), and the process's caches and heap once all were idle.
TEST(IdleMemoryKeeperTest, ReleaseIdleMemoryRunsTheRegisteredReleases) {
  int processWide = 0;
  const int64_t handle = RegisterIdleRelease([&] { ++processWide; });
  ReleaseIdleMemory();
  EXPECT_EQ(processWide, 1);
  UnregisterIdleRelease(handle);
  ReleaseIdleMemory();
  EXPECT_EQ(processWide, 1);
  // A thread's releases run on that thread only, and end with it.
  int first = 0, second = 0;
  std::thread([&] {
    RegisterThreadIdleRelease([&] { ++first; });
    std::thread([&] {
      RegisterThreadIdleRelease([&] { ++second; });
      ReleaseThreadIdleMemory();
      ReleaseThreadIdleMemory();
    }).join();
    EXPECT_EQ(first, 0);
    ReleaseThreadIdleMemory();
  }).join();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_GT(ResidentMemoryBytes(), 0);
}

}  // namespace worker_test
