/*
 * Wraps libzmq handles in owning objects and turns its error returns into EZMQException. A context
 * creates sockets and keeps them in a list, sockets send and receive frames or whole multipart
 * messages, and a message owns its frames until they are popped, removed or sent. An optional
 * monitor runs a thread that reads a socket's events through a second, paired socket and hands
 * them to a callback. One process-wide lock guards the contexts' socket lists, another the list of
 * contexts that Ctrl+C ends. Monitors must end before sockets, and sockets before the libzmq
 * context, whose termination waits for them.
 */
#include "server/zmqobjects.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/Classes.h"
#include "platform/Signals.h"

namespace {

const char* const SResultNot0OrMinus1 = "Function result is not 0, or -1!";

// Held while a context creates a socket and while a socket leaves its context.
std::mutex& SocketLock() {
  // Allocated once and not freed, so that contexts or sockets destroyed during static destruction
  // can still lock it.
  static std::mutex* m = new std::mutex();
  return *m;
}

// Every context of the process, in order of creation. Guarded by its own lock, as the
// Ctrl+C handler walks it on the signal thread.
struct TContextList {
  std::mutex Lock;
  std::vector<TZMQContext*> Items;
};
TContextList& Contexts() {
  // Built on first use, so a context created by another unit's static initialiser finds the list
  // ready; it is not freed, for the same reason as the socket lock.
  static TContextList* l = new TContextList();
  return *l;
}

std::atomic<bool> gTerminated{false};

// Message and context calls: 0 is success, −1 an error of libzmq.
void CheckMsg(int rc) {
  if (rc == 0) return;
  // The error number is read from libzmq inside the constructor, so no other libzmq call may come
  // between the failure and this line.
  if (rc == -1) throw EZMQException();
  throw EZMQException(std::string(SResultNot0OrMinus1));
}

// Gives −1 for a character that is not a hexadecimal digit; callers must test for it before
// combining digits.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two upper-case digits per byte, high half first: the byte 79 gives '4' (79 >> 4) and 'F' (79 &
// 15).
std::string ToHex(const void* data, size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(size * 2);
  auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Installed at start-up: Ctrl+C ends every context. Stop handlers installed later (the
// server's) are asked first and normally take the signal before this one sees it.
struct TZMQUnit {
  TZMQUnit() {
    Signals::AddStopHandler([](int sig) {
      // Signals other than SIGINT are declined, which leaves them to the other stop handlers.
      if (sig != SIGINT) return false;
      ZMQTerminateAll();
      return true;
    });
  }
};
TZMQUnit gZMQUnit;

}  // namespace

// ---------------------------------------------------------------------------------------
// EZMQException

EZMQException::EZMQException() : EZMQException(zmq_errno()) {}

// Keeps the number beside the text, so that callers can tell cases such as ETERM apart without
// comparing strings.
EZMQException::EZMQException(int lerrn) : Exception(zmq_strerror(lerrn)), errnum(lerrn) {}

EZMQException::EZMQException(const std::string& msg) : Exception(msg), errnum(0) {}

// ---------------------------------------------------------------------------------------
// TZMQFrame

TZMQFrame::TZMQFrame() { CheckMsg(zmq_msg_init(&fMessage)); }

// The content is uninitialised; the caller must fill all size bytes before sending or reading
// them.
TZMQFrame::TZMQFrame(size_t size) { CheckMsg(zmq_msg_init_size(&fMessage, size)); }

// No copy is made, so the memory must stay valid until libzmq calls ffn, which may happen on one
// of its own threads.
TZMQFrame::TZMQFrame(void* data, size_t size, zmq_free_fn* ffn, void* hint) {
  CheckMsg(zmq_msg_init_data(&fMessage, data, size, ffn, hint));
}

// The result is ignored because a destructor must not throw.
TZMQFrame::~TZMQFrame() { zmq_msg_close(&fMessage); }

// The old content has to be closed before the message is initialised again, or its memory would
// leak; the other two forms keep the same order.
void TZMQFrame::rebuild() {
  CheckMsg(zmq_msg_close(&fMessage));
  CheckMsg(zmq_msg_init(&fMessage));
}

void TZMQFrame::rebuild(size_t size) {
  CheckMsg(zmq_msg_close(&fMessage));
  CheckMsg(zmq_msg_init_size(&fMessage, size));
}

void TZMQFrame::rebuild(void* data, size_t size, zmq_free_fn* ffn, void* hint) {
  CheckMsg(zmq_msg_close(&fMessage));
  CheckMsg(zmq_msg_init_data(&fMessage, data, size, ffn, hint));
}

// Takes over the content of msg, which is left as an empty frame; what this frame held before is
// released.
void TZMQFrame::move(TZMQFrame& msg) { CheckMsg(zmq_msg_move(&fMessage, &msg.fMessage)); }

// libzmq may let both frames share one buffer afterwards, so the bytes should not be modified
// after a copy. Use dup for independent bytes.
void TZMQFrame::copy(TZMQFrame& msg) { CheckMsg(zmq_msg_copy(&fMessage, &msg.fMessage)); }

// A byte-for-byte copy in a buffer of its own, owned by the caller. The "more" mark is not carried
// over, as the new frame was not received.
TZMQFrame* TZMQFrame::dup() {
  auto* f = new TZMQFrame(size());
  if (size()) std::memcpy(f->data(), data(), size());
  return f;
}

void* TZMQFrame::data() { return zmq_msg_data(&fMessage); }

size_t TZMQFrame::size() { return zmq_msg_size(&fMessage); }

// Meaningful after a receive: true when further parts of the same multipart message follow.
bool TZMQFrame::more() {
  int rc = zmq_msg_more(&fMessage);
  if (rc == 0) return false;
  if (rc == 1) return true;
  throw EZMQException(std::string("zmq_msg_more return value undefined!"));
}

// The first byte alone picks the form: the bytes 41 42 come out as the text "AB", the bytes 00 01
// as "0001". An empty frame gives an empty string.
std::string TZMQFrame::dump() {
  if (size() == 0) return {};
  if (static_cast<const uint8_t*>(data())[0] != 0) return GetasUtf8String();
  return asHexString();
}

std::string TZMQFrame::asHexString() { return ToHex(data(), size()); }

// Decodes into a temporary first, so malformed text raises with the frame still unchanged. "4F"
// becomes 4 * 16 + 15 = 79; an empty text gives an empty frame.
void TZMQFrame::setAsHexString(const std::string& hex) {
  if (hex.size() % 2) throw EConvertError("'" + hex + "' is not a valid hexadecimal text");
  std::string bytes(hex.size() / 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) throw EConvertError("'" + hex + "' is not a valid hexadecimal text");
    bytes[i] = char(hi * 16 + lo);
  }
  setAsUtf8String(bytes);
}

int32_t TZMQFrame::asInteger() {
  uint8_t b[4] = {0, 0, 0, 0};
  std::memcpy(b, data(), std::min<size_t>(4, size()));
  // Assembled byte by byte, so the result does not depend on the host's byte order: a two-byte
  // frame 01 02 gives 1 + 2 * 256 = 513.
  return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

// The frame becomes exactly four bytes, lowest first, whatever it held: 513 is stored as 01 02 00
// 00.
void TZMQFrame::setAsInteger(int32_t value) {
  rebuild(4);
  auto u = uint32_t(value);
  uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
  std::memcpy(data(), b, 4);
}

std::string TZMQFrame::GetasUtf8String() { return std::string(static_cast<const char*>(data()), size()); }

void TZMQFrame::setAsUtf8String(const std::string& s) {
  // The rebuild releases the old buffer, so pointers taken from data() earlier are invalid
  // afterwards.
  rebuild(s.size());
  if (!s.empty()) std::memcpy(data(), s.data(), s.size());
}

void TZMQFrame::LoadFromStream(TStream& strm) {
  // The whole stream is loaded from its start, wherever its position was.
  strm.SetPosition(0);
  int64_t n = strm.GetSize();
  if (n < 0 || uint64_t(n) > SIZE_MAX) throw EZMQException(std::string("Stream too large for a frame"));
  // A buffer that already has the right size is overwritten in place.
  if (size_t(n) != size()) rebuild(size_t(n));
  if (n) strm.ReadBuffer(data(), n);
}

// Writes at the stream's current position without rewinding, so several frames can be saved one
// after another.
void TZMQFrame::SaveToStream(TStream& strm) {
  if (size()) strm.WriteBuffer(data(), int64_t(size()));
}

// ---------------------------------------------------------------------------------------
// TZMQMsg

TZMQMsg::~TZMQMsg() { Clear(); }

// Puts the frame at the front. On 0 the message owns it; on −1 nothing was inserted and the caller
// still does. The cursor is reset because the positions have shifted.
int TZMQMsg::push(TZMQFrame* msg) {
  try {
    msgs.insert(msgs.begin(), msg);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  csize += msg->size();
  cursor = 0;
  return 0;
}

// Like push, but at the end, with the same rule: ownership passes only when the result is 0.
int TZMQMsg::add(TZMQFrame* msg) {
  try {
    msgs.push_back(msg);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  csize += msg->size();
  cursor = 0;
  return 0;
}

namespace {
TZMQFrame* FrameOf(const std::string& s) {
  auto* f = new TZMQFrame(s.size());
  if (!s.empty()) std::memcpy(f->data(), s.data(), s.size());
  return f;
}
// Completes the ownership rule of push and add for frames made here: when the list refused the
// frame, nobody else holds it, so it is freed.
int Adopt(int rc, TZMQFrame* f) {
  if (rc != 0) delete f;
  return rc;
}
}  // namespace

int TZMQMsg::pushstr(const std::string& str) {
  TZMQFrame* f = FrameOf(str);
  return Adopt(push(f), f);
}

int TZMQMsg::addstr(const std::string& str) {
  TZMQFrame* f = FrameOf(str);
  return Adopt(add(f), f);
}

int TZMQMsg::addint(int32_t i) {
  auto* f = new TZMQFrame();
  f->setAsInteger(i);
  return Adopt(add(f), f);
}

// Ownership passes to the caller, who must delete the frame; nullptr when the message is empty.
TZMQFrame* TZMQMsg::pop() {
  if (msgs.empty()) return nullptr;
  TZMQFrame* f = msgs.front();
  msgs.erase(msgs.begin());
  csize -= f->size();
  cursor = 0;
  return f;
}

// An empty message and an empty first frame both give an empty string; check size() first where
// the difference matters.
std::string TZMQMsg::popstr() {
  std::unique_ptr<TZMQFrame> f(pop());
  return f ? f->GetasUtf8String() : std::string();
}

// Gives 0 for an empty message as well as for a frame holding zero.
int32_t TZMQMsg::popint() {
  std::unique_ptr<TZMQFrame> f(pop());
  return f ? f->asInteger() : 0;
}

// Pushes the empty delimiter first and msg second, so msg ends up in front: wrapping "id" around
// ["body"] gives ["id", "", "body"], the envelope layout that router sockets work with.
void TZMQMsg::wrap(TZMQFrame* msg) {
  auto* empty = new TZMQFrame();
  if (push(empty) != 0) delete empty;
  push(msg);
}

// The reverse of wrap: returns the first frame, owned by the caller, and drops an empty delimiter
// behind it. A second frame with content stays in place.
TZMQFrame* TZMQMsg::unwrap() {
  TZMQFrame* f = pop();
  if (!msgs.empty() && msgs.front()->size() == 0) delete pop();
  return f;
}

// Finds the frame by its address, not its content, and only unlinks it: the caller has to delete
// it. A frame that is not in the list is ignored.
void TZMQMsg::remove(TZMQFrame* msg) {
  auto it = std::find(msgs.begin(), msgs.end(), msg);
  if (it == msgs.end()) return;
  msgs.erase(it);
  csize -= msg->size();
  cursor = 0;
}

TZMQFrame* TZMQMsg::first() {
  if (msgs.empty()) {
    cursor = 0;
    return nullptr;
  }
  // The cursor holds the index that next() will return. With three frames, first() gives index 0,
  // next() gives 1, then 2, then nullptr.
  cursor = 1;
  return msgs[0];
}

TZMQFrame* TZMQMsg::next() {
  if (cursor < 0 || size_t(cursor) >= msgs.size()) return nullptr;
  return msgs[size_t(cursor++)];
}

TZMQFrame* TZMQMsg::last() {
  if (msgs.empty()) return nullptr;
  // Places the cursor past the end, so a following next() gives nullptr.
  cursor = int(msgs.size());
  return msgs.back();
}

// The frame remains owned by the message; the pointer holds only until the frame is removed or the
// message cleared.
TZMQFrame* TZMQMsg::getItem(size_t indx) { return indx < msgs.size() ? msgs[indx] : nullptr; }

TZMQMsg* TZMQMsg::dup() {
  // Held by a smart pointer so that a failure halfway frees the frames copied so far.
  auto copy = std::make_unique<TZMQMsg>();
  for (TZMQFrame* f : msgs) {
    TZMQFrame* d = f->dup();
    if (copy->add(d) != 0) {
      delete d;
      throw std::bad_alloc();
    }
  }
  // Has to come after the loop, since each add() resets the copy's cursor to 0.
  copy->cursor = cursor;
  return copy.release();
}

void TZMQMsg::Clear() {
  for (TZMQFrame* f : msgs) delete f;
  msgs.clear();
  csize = 0;
  cursor = 0;
}

std::string TZMQMsg::dump() {
  std::string s;
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (i) s += "\r\n";
    s += msgs[i]->dump();
  }
  return s;
}

std::string TZMQMsg::saveasHex() {
  std::string s;
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (i) s += "\r\n";
    s += msgs[i]->asHexString();
  }
  return s;
}

// Reads one frame per line, as saveasHex writes them. An empty line between two others gives an
// empty frame, while a line break at the very end adds none. A malformed line raises and leaves
// the frames before it in the message.
void TZMQMsg::loadfromHex(const std::string& data) {
  Clear();
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find_first_of("\r\n", start);
    if (end == std::string::npos) end = data.size();
    auto* f = new TZMQFrame();
    try {
      f->setAsHexString(data.substr(start, end - start));
    } catch (...) {
      delete f;
      throw;
    }
    if (add(f) != 0) delete f;
    start = end;
    // Skips one line break only, as CR LF, CR or LF; swallowing more would lose the empty frames.
    if (start < data.size() && data[start] == '\r') ++start;
    if (start < data.size() && data[start] == '\n') ++start;
  }
}

// ---------------------------------------------------------------------------------------
// TZMQSocket

struct TZMQSocket::TMonitor {
  std::atomic<bool> terminated{false};
  TZMQContext* context = nullptr;
  std::string addr;
  TZMQMonitorProc proc;
  std::thread thread;
};

// The monitor is ended while the handle is still open, as stopping it needs the handle. Leaving
// the context's list comes last and lets a caller delete a socket before its context.
TZMQSocket::~TZMQSocket() {
  try {
    DeRegisterMonitor();
  } catch (...) {
  }
  if (fSocket) zmq_close(fSocket);
  fContext->RemoveSocket(this);
}

// Separates "try again" from real failures: EAGAIN, from a timeout or a non-blocking call, gives
// −1 unless fRaiseEAgain is set; other errors raise.
int TZMQSocket::CheckResult(int rc) {
  if (rc == 0) return 0;
  if (rc == -1) {
    int e = zmq_errno();
    if (e == EAGAIN && !fRaiseEAgain) return -1;
    throw EZMQException(e);
  }
  throw EZMQException(std::string(SResultNot0OrMinus1));
}

// Here a result of 0 or more is a count and passes through, 0 being a valid empty message; only −1
// goes on to the EAGAIN decision.
int TZMQSocket::SendResult(int rc, const char* name) {
  if (rc < -1) throw EZMQException(std::string(name) + " return value less than -1.");
  if (rc == -1) return CheckResult(rc);
  return rc;
}

int TZMQSocket::RecvResult(int rc, const char* name) { return SendResult(rc, name); }

void TZMQSocket::bind(const std::string& addr) { CheckResult(zmq_bind(fSocket, addr.c_str())); }
void TZMQSocket::unbind(const std::string& addr) { CheckResult(zmq_unbind(fSocket, addr.c_str())); }
void TZMQSocket::connect(const std::string& addr) { CheckResult(zmq_connect(fSocket, addr.c_str())); }
void TZMQSocket::disconnect(const std::string& addr) { CheckResult(zmq_disconnect(fSocket, addr.c_str())); }

// The size must match the option's type exactly, as libzmq rejects other lengths; hence the
// separate 64-bit forms for affinity and message size.
void TZMQSocket::SetOpt(int option, const void* value, size_t size) {
  CheckResult(zmq_setsockopt(fSocket, option, value, size));
}

void TZMQSocket::GetOpt(int option, void* value, size_t& size) {
  CheckResult(zmq_getsockopt(fSocket, option, value, &size));
}

void TZMQSocket::SetIntOpt(int option, int value) { SetOpt(option, &value, sizeof value); }

int TZMQSocket::GetIntOpt(int option) {
  int v = 0;
  size_t n = sizeof v;
  GetOpt(option, &v, n);
  return v;
}

// The enumeration's ordinals equal libzmq's socket type numbers (pair is 0, pub is 1), so its
// order must not change.
TZMQSocketType TZMQSocket::SocketType() { return TZMQSocketType(GetIntOpt(ZMQ_TYPE)); }
bool TZMQSocket::RcvMore() { return GetIntOpt(ZMQ_RCVMORE) != 0; }
int TZMQSocket::RcvTimeout() { return GetIntOpt(ZMQ_RCVTIMEO); }
void TZMQSocket::setRcvTimeout(int v) { SetIntOpt(ZMQ_RCVTIMEO, v); }
int TZMQSocket::SndTimeout() { return GetIntOpt(ZMQ_SNDTIMEO); }
void TZMQSocket::setSndTimeout(int v) { SetIntOpt(ZMQ_SNDTIMEO, v); }

uint64_t TZMQSocket::Affinity() {
  uint64_t v = 0;
  size_t n = sizeof v;
  GetOpt(ZMQ_AFFINITY, &v, n);
  return v;
}
void TZMQSocket::setAffinity(uint64_t v) { SetOpt(ZMQ_AFFINITY, &v, sizeof v); }

std::string TZMQSocket::Identity() {
  char buf[256];
  size_t n = sizeof buf;
  GetOpt(ZMQ_IDENTITY, buf, n);
  // Built with the returned length, because an identity is binary and may contain zero bytes.
  return std::string(buf, n);
}
void TZMQSocket::setIdentity(const std::string& v) { SetOpt(ZMQ_IDENTITY, v.data(), v.size()); }

int TZMQSocket::Rate() { return GetIntOpt(ZMQ_RATE); }
void TZMQSocket::setRate(int v) { SetIntOpt(ZMQ_RATE, v); }
int TZMQSocket::RecoveryIVL() { return GetIntOpt(ZMQ_RECOVERY_IVL); }
void TZMQSocket::setRecoveryIVL(int v) { SetIntOpt(ZMQ_RECOVERY_IVL, v); }
int TZMQSocket::SndBuf() { return GetIntOpt(ZMQ_SNDBUF); }
void TZMQSocket::setSndBuf(int v) { SetIntOpt(ZMQ_SNDBUF, v); }
int TZMQSocket::RcvBuf() { return GetIntOpt(ZMQ_RCVBUF); }
void TZMQSocket::setRcvBuf(int v) { SetIntOpt(ZMQ_RCVBUF, v); }
int TZMQSocket::Linger() { return GetIntOpt(ZMQ_LINGER); }
void TZMQSocket::setLinger(int v) { SetIntOpt(ZMQ_LINGER, v); }
int TZMQSocket::ReconnectIVL() { return GetIntOpt(ZMQ_RECONNECT_IVL); }
void TZMQSocket::setReconnectIVL(int v) { SetIntOpt(ZMQ_RECONNECT_IVL, v); }
int TZMQSocket::ReconnectIVLMax() { return GetIntOpt(ZMQ_RECONNECT_IVL_MAX); }
void TZMQSocket::setReconnectIVLMax(int v) { SetIntOpt(ZMQ_RECONNECT_IVL_MAX, v); }
int TZMQSocket::Backlog() { return GetIntOpt(ZMQ_BACKLOG); }
void TZMQSocket::setBacklog(int v) { SetIntOpt(ZMQ_BACKLOG, v); }
int TZMQSocket::FD() { return GetIntOpt(ZMQ_FD); }
TZMQPollEvents TZMQSocket::GetEvents() {
  // The mask drops bits that have no counterpart in the poll event set.
  return TZMQPollEvents(GetIntOpt(ZMQ_EVENTS)) & (pePollIn | pePollOut | pePollErr);
}
int TZMQSocket::SndHWM() { return GetIntOpt(ZMQ_SNDHWM); }
void TZMQSocket::setSndHWM(int v) { SetIntOpt(ZMQ_SNDHWM, v); }
int TZMQSocket::RcvHWM() { return GetIntOpt(ZMQ_RCVHWM); }
void TZMQSocket::setRcvHWM(int v) { SetIntOpt(ZMQ_RCVHWM, v); }
// Reports the receive side only; the send limit can differ when it was set on its own.
int TZMQSocket::HWM() { return RcvHWM(); }
void TZMQSocket::setHWM(int v) {
  setSndHWM(v);
  setRcvHWM(v);
}

int64_t TZMQSocket::MaxMsgSize() {
  int64_t v = 0;
  size_t n = sizeof v;
  GetOpt(ZMQ_MAXMSGSIZE, &v, n);
  return v;
}
void TZMQSocket::setMaxMsgSize(int64_t v) { SetOpt(ZMQ_MAXMSGSIZE, &v, sizeof v); }

int TZMQSocket::MulticastHops() { return GetIntOpt(ZMQ_MULTICAST_HOPS); }
void TZMQSocket::setMulticastHops(int v) { SetIntOpt(ZMQ_MULTICAST_HOPS, v); }
bool TZMQSocket::IPv4Only() { return GetIntOpt(ZMQ_IPV4ONLY) != 0; }
void TZMQSocket::setIPv4Only(bool v) { SetIntOpt(ZMQ_IPV4ONLY, v ? 1 : 0); }

std::string TZMQSocket::LastEndpoint() {
  char buf[1024];
  size_t n = sizeof buf;
  GetOpt(ZMQ_LAST_ENDPOINT, buf, n);
  // libzmq counts the terminating zero in the returned length; it must not become part of the
  // string.
  if (n > 0 && buf[n - 1] == '\0') --n;
  return std::string(buf, n);
}

// libzmq uses −1, 0 and 1 for default, off and on, while the enumeration counts from 0: kaTrue (2)
// is stored as 1, and −1 reads back as kaDefault (0).
TZMQKeepAlive TZMQSocket::KeepAlive() { return TZMQKeepAlive(GetIntOpt(ZMQ_TCP_KEEPALIVE) + 1); }
void TZMQSocket::setKeepAlive(TZMQKeepAlive v) { SetIntOpt(ZMQ_TCP_KEEPALIVE, int(v) - 1); }
int TZMQSocket::KeepAliveIdle() { return GetIntOpt(ZMQ_TCP_KEEPALIVE_IDLE); }
void TZMQSocket::setKeepAliveIdle(int v) { SetIntOpt(ZMQ_TCP_KEEPALIVE_IDLE, v); }
int TZMQSocket::KeepAliveCount() { return GetIntOpt(ZMQ_TCP_KEEPALIVE_CNT); }
void TZMQSocket::setKeepAliveCount(int v) { SetIntOpt(ZMQ_TCP_KEEPALIVE_CNT, v); }
int TZMQSocket::KeepAliveInterval() { return GetIntOpt(ZMQ_TCP_KEEPALIVE_INTVL); }
void TZMQSocket::setKeepAliveInterval(int v) { SetIntOpt(ZMQ_TCP_KEEPALIVE_INTVL, v); }
void TZMQSocket::setRouterMandatory(bool v) { SetIntOpt(ZMQ_ROUTER_MANDATORY, v ? 1 : 0); }
// Matches by prefix; an empty filter subscribes to all messages.
void TZMQSocket::Subscribe(const std::string& filter) { SetOpt(ZMQ_SUBSCRIBE, filter.data(), filter.size()); }
void TZMQSocket::unSubscribe(const std::string& filter) { SetOpt(ZMQ_UNSUBSCRIBE, filter.data(), filter.size()); }

void TZMQSocket::AddAcceptFilter(const std::string& addr) {
  // Set before it is recorded, so a filter that raises here does not enter the list.
  SetOpt(ZMQ_TCP_ACCEPT_FILTER, addr.data(), addr.size());
  fAcceptFilter.push_back(addr);
}

std::string TZMQSocket::getAcceptFilter(int indx) {
  if (indx < 0 || size_t(indx) >= fAcceptFilter.size())
    throw EZMQException(std::string("[getAcceptFilter] Index out of bounds."));
  return fAcceptFilter[size_t(indx)];
}

void TZMQSocket::setAcceptFilter(int indx, const std::string& Value) {
  if (indx < 0 || size_t(indx) >= fAcceptFilter.size())
    throw EZMQException(std::string("[getAcceptFilter] Index out of bounds."));
  // Clearing and setting again; every step is tried, the last failure raised afterwards.
  int lastError = 0;
  // A null value clears all filters of the socket. libzmq cannot replace a single one, which is
  // why the list is kept here and replayed below.
  if (zmq_setsockopt(fSocket, ZMQ_TCP_ACCEPT_FILTER, nullptr, 0) != 0) lastError = zmq_errno();
  fAcceptFilter[size_t(indx)] = Value;
  for (const std::string& f : fAcceptFilter)
    if (zmq_setsockopt(fSocket, ZMQ_TCP_ACCEPT_FILTER, f.data(), f.size()) != 0) lastError = zmq_errno();
  if (lastError) throw EZMQException(lastError);
}

// After success libzmq has taken the content, so only the wrapper is freed. On −1 or an exception
// the caller keeps the frame and can send it again.
int TZMQSocket::send(TZMQFrame*& msg, TZMQSendFlags flags) {
  int rc = SendResult(zmq_msg_send(msg->handle(), fSocket, int(flags)), "zmq_sendmsg");
  if (rc >= 0) {
    delete msg;
    msg = nullptr;
  }
  return rc;
}

// Reads size bytes from the stream's current position and sends them as a single frame.
int TZMQSocket::send(TStream& strm, int size, TZMQSendFlags flags) {
  if (size < 0) throw EZMQException(std::string("Negative size"));
  auto* f = new TZMQFrame(size_t(size));
  try {
    if (size) strm.ReadBuffer(f->data(), size);
    int rc = send(f, flags);
    delete f;  // nil after a successful send
    return rc;
  } catch (...) {
    delete f;
    throw;
  }
}

int TZMQSocket::send(const std::string& msg, TZMQSendFlags flags) {
  return SendResult(zmq_send(fSocket, msg.data(), msg.size(), int(flags)), "zmq_send");
}

// Three frames go out with "more", "more" and no mark, and the result is 3. An existing message
// without frames sends nothing, is freed and gives 0.
int TZMQSocket::send(TZMQMsg*& msgs, bool dontwait) {
  if (!msgs) return 0;
  TZMQSendFlags base = dontwait ? sfDontWait : 0;
  int count = 0;
  while (msgs->size() > 0) {
    TZMQFrame* f = msgs->first();
    bool last = msgs->size() == 1;
    // The frame stays in the message until it is sent, so a failure leaves it there.
    int rc = SendResult(zmq_msg_send(f->handle(), fSocket, int(base | (last ? 0 : sfSndMore))), "zmq_sendmsg");
    if (rc < 0) return -1;
    msgs->remove(f);
    delete f;
    ++count;
  }
  delete msgs;
  msgs = nullptr;
  return count;
}

int TZMQSocket::send(const std::vector<std::string>& msg, bool dontwait) {
  auto* m = new TZMQMsg();
  try {
    for (const std::string& s : msg)
      if (m->addstr(s) != 0) throw std::bad_alloc();
    int rc = send(m, dontwait);
    // Null after success; after −1 this frees the frames that were not sent, so the caller has to
    // repeat the call with its strings.
    delete m;
    return rc;
  } catch (...) {
    delete m;
    throw;
  }
}

int TZMQSocket::sendBuffer(const void* Buffer, size_t len, TZMQSendFlags flags) {
  return SendResult(zmq_send(fSocket, Buffer, len, int(flags)), "zmq_send");
}

int TZMQSocket::recv(TZMQFrame& msg, TZMQRecvFlags flags) {
  // Releases the earlier content, leaving an initialised, empty frame for libzmq to receive into.
  if (msg.size() > 0) msg.rebuild();
  return RecvResult(zmq_msg_recv(msg.handle(), fSocket, int(flags)), "zmq_recvmsg");
}

int TZMQSocket::recv(TStream& strm, TZMQRecvFlags flags) {
  TZMQFrame f;
  int rc = recv(f, flags);
  // Neither an empty frame nor a "try again" touches the stream.
  if (rc > 0) f.SaveToStream(strm);
  return rc;
}

int TZMQSocket::recv(std::string& msg, TZMQRecvFlags flags) {
  TZMQFrame f;
  int rc = recv(f, flags);
  // The caller's string keeps its value when nothing was received.
  if (rc >= 0) msg = f.GetasUtf8String();
  return rc;
}

// Appends to a message that already has frames, but counts only those received by this call. On −1
// a message created here stays in msgs, so the caller has to free it in that case too.
int TZMQSocket::recv(TZMQMsg*& msgs, TZMQRecvFlags flags) {
  if (!msgs) msgs = new TZMQMsg();
  int count = 0;
  for (;;) {
    auto f = std::make_unique<TZMQFrame>();
    if (recv(*f, flags) < 0) return -1;
    // Read before the next receive, as the mark belongs to this frame and decides whether the loop
    // goes on.
    bool more = f->more();
    if (msgs->add(f.get()) != 0) throw std::bad_alloc();
    f.release();
    ++count;
    if (!more) return count;
  }
}

int TZMQSocket::recv(std::vector<std::string>& msg, TZMQRecvFlags flags) {
  TZMQMsg* m = nullptr;
  try {
    int rc = recv(m, flags);
    if (rc >= 0) {
      // Replaced only after a complete receive; on −1 the old entries stay.
      msg.clear();
      for (TZMQFrame* f = m->first(); f; f = m->next()) msg.push_back(f->GetasUtf8String());
    }
    delete m;
    return rc;
  } catch (...) {
    delete m;
    throw;
  }
}

// The result is the size of the message, which can exceed len: a 10-byte message read into 4 bytes
// gives 10, with the rest discarded.
int TZMQSocket::recvBuffer(void* Buffer, size_t len, TZMQRecvFlags flags) {
  return RecvResult(zmq_recv(fSocket, Buffer, len, int(flags)), "zmq_recv");
}

// A socket has one monitor at most, so an earlier one is ended first. The callback runs on the
// monitor thread and needs its own locking for shared data.
void TZMQSocket::RegisterMonitor(TZMQMonitorProc proc, TZMQMonitorEvents events) {
  DeRegisterMonitor();
  auto rec = std::make_unique<TMonitor>();
  rec->context = fContext;
  char addr[64];
  // The handle's value makes the endpoint name different for each open socket of the context.
  std::snprintf(addr, sizeof addr, "inproc://monitor.%08llX", (unsigned long long)(uintptr_t)fSocket);
  rec->addr = addr;
  rec->proc = std::move(proc);
  // The event set passes straight through, as bit n of the set is also libzmq's bit for that
  // event.
  CheckResult(zmq_socket_monitor(fSocket, rec->addr.c_str(), int(events & AllMonitorEvents)));

  TMonitor* m = rec.get();
  // The pair socket is made before the thread starts, so that no event is lost.
  TZMQSocket* pair = fContext->Socket(TZMQSocketType::stPair);
  try {
    // Bounds each wait to 100 ms, so that an idle thread notices the terminated flag; without it
    // DeRegisterMonitor could wait forever in its join.
    pair->setRcvTimeout(100);
    pair->connect(m->addr);
  } catch (...) {
    delete pair;
    zmq_socket_monitor(fSocket, nullptr, 0);
    throw;
  }
  m->thread = std::thread([m, pair] {
    while (!m->terminated.load()) {
      TZMQMsg* msg = nullptr;
      int rc;
      try {
        // A timeout gives −1 and goes round again; an exception, such as ETERM once the context
        // has been terminated, ends the thread.
        rc = pair->recv(msg);
      } catch (const EZMQException&) {
        delete msg;
        break;
      }
      if (rc >= 2) {
        TZMQFrame* head = msg->getItem(0);
        // The first frame holds a 16-bit event number followed by a 32-bit value, six bytes in
        // all; the second holds the address.
        if (head->size() >= 6) {
          auto* p = static_cast<const uint8_t*>(head->data());
          unsigned number = unsigned(p[0]) | unsigned(p[1]) << 8;
          int32_t value;
          // Copied rather than read through a cast pointer, because offset 2 is not aligned for a
          // 32-bit integer.
          std::memcpy(&value, p + 2, 4);
          int bit = -1;
          // Turns the event's flag into its ordinal: 512 is 1 << 9, so bit becomes 9,
          // meDisconnected. Zero leaves −1 and is not reported.
          for (int i = 15; i >= 0; --i)
            if (number & (1u << i)) {
              bit = i;
              break;
            }
          if (bit >= 0 && bit <= int(TZMQMonitorEvent::meDisconnected) && m->proc) {
            TZMQEvent ev;
            ev.event = TZMQMonitorEvent(bit);
            ev.addr = msg->getItem(1)->GetasUtf8String();
            ev.value = value;
            // An exception leaving the thread function would end the process, so the callback's
            // exceptions stop here.
            try {
              m->proc(ev);
            } catch (...) {
            }
          }
        }
      }
      delete msg;
    }
    // Freed by the thread that used it, since a libzmq socket must not be used from two threads at
    // once. This also takes it off the context's list, so the context must still exist.
    delete pair;
  });
  fMonitor = rec.release();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TZMQSocket::DeRegisterMonitor() {
  if (!fMonitor) return;
  // Set before the check below, so that even a call from the callback itself makes the thread
  // finish.
  fMonitor->terminated.store(true);
  // The monitor thread cannot wait for itself: the record stays (the thread ends once
  // its callback returns) and a later call from another thread frees it.
  if (fMonitor->thread.joinable() && fMonitor->thread.get_id() == std::this_thread::get_id())
    throw Exception("error in WaitForSingleObject for Monitor Thread");
  std::unique_ptr<TMonitor> m(fMonitor);
  fMonitor = nullptr;
  // Waits for a running callback and up to one receive timeout; a callback that waits for the
  // calling thread would deadlock here.
  if (m->thread.joinable()) m->thread.join();
  // Skipped on a terminated context, where the call would only fail.
  if (fSocket && !fContext->Terminated()) zmq_socket_monitor(fSocket, nullptr, 0);
}

// ---------------------------------------------------------------------------------------
// TZMQContext

TZMQContext::TZMQContext() {
  fContext = zmq_ctx_new();
  if (!fContext) throw EZMQException();
  TContextList& l = Contexts();
  std::lock_guard<std::mutex> lock(l.Lock);
  l.Items.push_back(this);
}

// Shares the handle without owning it: fMainThread is false, so terminating this object only sets
// its flag, and destroying it closes just its own sockets.
TZMQContext::TZMQContext(void* shadowOf) : fContext(shadowOf), fMainThread(false) {
  TContextList& l = Contexts();
  std::lock_guard<std::mutex> lock(l.Lock);
  l.Items.push_back(this);
}

TZMQContext::~TZMQContext() {
  {
    TContextList& l = Contexts();
    std::lock_guard<std::mutex> lock(l.Lock);
    // Leaving the list first keeps ZMQTerminateAll from reaching a half-destroyed context; the
    // lock also waits for a pass already under way.
    l.Items.erase(std::remove(l.Items.begin(), l.Items.end(), this), l.Items.end());
  }
  // Monitors end first: each monitor thread owns a pair socket of this context, which it
  // uses and frees itself, so the loop below must never meet one still in use.
  for (;;) {
    TZMQSocket* monitored = nullptr;
    {
      std::lock_guard<std::mutex> lock(SocketLock());
      for (TZMQSocket* s : fSockets)
        if (s->fMonitor) {
          monitored = s;
          break;
        }
    }
    if (!monitored) break;
    try {
      monitored->DeRegisterMonitor();
    } catch (...) {
      break;  // freed from its own monitor thread, which cannot be waited for there
    }
  }
  for (;;) {
    TZMQSocket* s;
    {
      std::lock_guard<std::mutex> lock(SocketLock());
      if (fSockets.empty()) break;
      // The lock is released before the delete below, because the socket's destructor takes it
      // again in RemoveSocket. That call also shortens the list, which ends this loop.
      s = fSockets.back();
    }
    if (fLinger >= -1) {
      try {
        // May fail on a terminated context; the socket is closed regardless.
        s->setLinger(fLinger);
      } catch (...) {
      }
    }
    delete s;
  }
  if (fMainThread && fContext) {
    // Blocks until the sockets are closed and their linger periods are over. A signal can
    // interrupt the wait, so EINTR starts it again.
    while (zmq_ctx_term(fContext) != 0 && zmq_errno() == EINTR) {
    }
  }
  fContext = nullptr;
}

// The caller owns the result and must destroy it before this context, whose destruction waits for
// the shadow's sockets as well.
TZMQContext* TZMQContext::Shadow() { return new TZMQContext(fContext); }

TZMQSocket* TZMQContext::Socket(TZMQSocketType stype) {
  std::lock_guard<std::mutex> lock(SocketLock());
  void* handle = zmq_socket(fContext, int(stype));
  if (!handle) throw EZMQException();
  TZMQSocket* s;
  try {
    fSockets.reserve(fSockets.size() + 1);
    s = new TZMQSocket(this);
    fSockets.push_back(s);  // cannot fail after the reserve
  } catch (...) {
    // No socket object owns the handle yet, and one left open would block the context's
    // termination.
    zmq_close(handle);
    throw;
  }
  s->fSocket = handle;
  return s;
}

void TZMQContext::RemoveSocket(TZMQSocket* socket) {
  std::lock_guard<std::mutex> lock(SocketLock());
  fSockets.erase(std::remove(fSockets.begin(), fSockets.end(), socket), fSockets.end());
}

void TZMQContext::Terminate() {
  // The exchange lets only the first of several concurrent callers go on.
  if (fTerminated.exchange(true)) return;
  // Shutting down (rather than destroying) makes every blocking call return ETERM at
  // once without waiting for the sockets to close; they close when the context is
  // destroyed, and the libzmq context with them.
  if (fMainThread && fContext) zmq_ctx_shutdown(fContext);
}

int TZMQContext::IOThreads() {
  int rc = zmq_ctx_get(fContext, ZMQ_IO_THREADS);
  if (rc == -1) throw EZMQException();
  if (rc < -1) throw EZMQException(std::string("Function result is less than -1!"));
  return rc;
}

// Takes effect only when set before the context's first socket is created.
void TZMQContext::setIOThreads(int v) { CheckMsg(zmq_ctx_set(fContext, ZMQ_IO_THREADS, v)); }

int TZMQContext::MaxSockets() {
  int rc = zmq_ctx_get(fContext, ZMQ_MAX_SOCKETS);
  if (rc == -1) throw EZMQException();
  if (rc < -1) throw EZMQException(std::string("Function result is less than -1!"));
  return rc;
}

void TZMQContext::setMaxSockets(int v) { CheckMsg(zmq_ctx_set(fContext, ZMQ_MAX_SOCKETS, v)); }

// ---------------------------------------------------------------------------------------

void ZMQProxy(TZMQSocket& frontend, TZMQSocket& backend, TZMQSocket* capture) {
  // Blocks the calling thread. libzmq ends a proxy with −1 when the context is terminated, so −1
  // is the normal end here and is not raised.
  int rc = zmq_proxy(frontend.handle(), backend.handle(), capture ? capture->handle() : nullptr);
  if (rc != -1) throw EZMQException(std::string("Proxy does not return -1"));
}

void ZMQTerminateAll() {
  // Set before the contexts end, so a thread woken by ETERM already finds ZMQTerminated() true. It
  // is not reset, and contexts created later are not ended by this call.
  gTerminated.store(true);
  TContextList& l = Contexts();
  std::lock_guard<std::mutex> lock(l.Lock);
  for (auto it = l.Items.rbegin(); it != l.Items.rend(); ++it) (*it)->Terminate();
}

bool ZMQTerminated() { return gTerminated.load(); }

void ZMQVersion(int& major, int& minor, int& patch) { zmq_version(&major, &minor, &patch); }
