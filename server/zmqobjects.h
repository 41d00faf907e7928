// A small object layer over the libzmq C interface: contexts that know their sockets,
// sockets with typed options and send/receive forms for frames, multipart messages,
// strings and streams, frames that own one message part, multipart messages that own a
// list of frames, an optional socket monitor, the proxy call, and a Ctrl+C handler that
// ends every context.
#pragma once

#include <zmq.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/InterfaceImp.h"
#include "framework/SysUtils.h"

class TStream;

class EZMQException : public Exception {
 public:
  // libzmq's current error number and its text.
  EZMQException();
  explicit EZMQException(int lerrn);
  // The layer's own messages; errnum 0.
  explicit EZMQException(const std::string& msg);
  const char* ClassName() const noexcept override { return "EZMQException"; }
  int errnum = 0;
};

enum class TZMQSocketType { stPair, stPub, stSub, stReq, stRep, stDealer, stRouter, stPull, stPush, stXPub, stXSub };

// Flag sets, as libzmq's bit values.
using TZMQSendFlags = unsigned;
inline constexpr TZMQSendFlags sfDontWait = ZMQ_DONTWAIT;
inline constexpr TZMQSendFlags sfSndMore = ZMQ_SNDMORE;
using TZMQRecvFlags = unsigned;
inline constexpr TZMQRecvFlags rfDontWait = ZMQ_DONTWAIT;

using TZMQPollEvents = unsigned;
inline constexpr TZMQPollEvents pePollIn = ZMQ_POLLIN;
inline constexpr TZMQPollEvents pePollOut = ZMQ_POLLOUT;
inline constexpr TZMQPollEvents pePollErr = ZMQ_POLLERR;

enum class TZMQKeepAlive { kaDefault, kaFalse, kaTrue };

enum class TZMQMonitorEvent {
  meConnected,
  meConnectDelayed,
  meConnectRetried,
  meListening,
  meBindFailed,
  meAccepted,
  meAcceptFailed,
  meClosed,
  meCloseFailed,
  meDisconnected
};
// A set of monitor events: bit n stands for the event of ordinal n.
using TZMQMonitorEvents = unsigned;
inline constexpr TZMQMonitorEvents MonitorEventBit(TZMQMonitorEvent e) { return 1u << unsigned(e); }
inline constexpr TZMQMonitorEvents AllMonitorEvents = 0x3FF;

struct TZMQEvent {
  TZMQMonitorEvent event = TZMQMonitorEvent::meConnected;
  std::string addr;
  int value = 0;  // the file descriptor, error number or interval, as the event has it
};
using TZMQMonitorProc = std::function<void(const TZMQEvent&)>;

class TZMQContext;

// One message part.
class TZMQFrame : public TObject {
 public:
  TZMQFrame();
  explicit TZMQFrame(size_t size);
  // Over the caller's memory; libzmq calls ffn(data, hint) when it is done with it.
  TZMQFrame(void* data, size_t size, zmq_free_fn* ffn, void* hint);
  ~TZMQFrame() override;

  void rebuild();
  void rebuild(size_t size);
  void rebuild(void* data, size_t size, zmq_free_fn* ffn, void* hint);
  void move(TZMQFrame& msg);
  void copy(TZMQFrame& msg);
  TZMQFrame* dup();

  void* data();
  size_t size();
  bool more();

  std::string dump();
  std::string asHexString();
  void setAsHexString(const std::string& hex);
  // The first four bytes as a little-endian signed integer; a shorter frame is read as
  // if padded with zero bytes.
  int32_t asInteger();
  void setAsInteger(int32_t value);
  // The bytes read as text in the ANSI code page, as UTF-8 (7-bit text is unchanged).
  std::string GetasUtf8String();
  void setAsUtf8String(const std::string& s);
  // The bytes exactly as they are.
  std::string bytes();
  void LoadFromStream(TStream& strm);
  void SaveToStream(TStream& strm);

  zmq_msg_t* handle() { return &fMessage; }

 private:
  zmq_msg_t fMessage;
};

// A multipart message: an owned list of frames.
class TZMQMsg : public TObject {
 public:
  ~TZMQMsg() override;

  size_t size() const { return msgs.size(); }
  size_t content_size() const { return csize; }
  int push(TZMQFrame* msg);
  int add(TZMQFrame* msg);
  int pushstr(const std::string& str);
  int addstr(const std::string& str);
  int addint(int32_t i);
  TZMQFrame* pop();
  std::string popstr();
  int32_t popint();
  void wrap(TZMQFrame* msg);
  TZMQFrame* unwrap();
  void remove(TZMQFrame* msg);
  TZMQFrame* first();
  TZMQFrame* next();
  TZMQFrame* last();
  TZMQFrame* getItem(size_t indx);
  TZMQMsg* dup();
  void Clear();
  std::string dump();
  std::string saveasHex();
  void loadfromHex(const std::string& data);

 private:
  std::vector<TZMQFrame*> msgs;
  size_t csize = 0;
  int cursor = 0;
};

class TZMQSocket : public TObject {
  friend class TZMQContext;

 public:
  ~TZMQSocket() override;

  void bind(const std::string& addr);
  void unbind(const std::string& addr);
  void connect(const std::string& addr);
  void disconnect(const std::string& addr);

  // Options.
  TZMQSocketType SocketType();
  bool RcvMore();
  int RcvTimeout();
  void setRcvTimeout(int v);
  int SndTimeout();
  void setSndTimeout(int v);
  uint64_t Affinity();
  void setAffinity(uint64_t v);
  std::string Identity();
  void setIdentity(const std::string& v);
  int Rate();
  void setRate(int v);
  int RecoveryIVL();
  void setRecoveryIVL(int v);
  int SndBuf();
  void setSndBuf(int v);
  int RcvBuf();
  void setRcvBuf(int v);
  int Linger();
  void setLinger(int v);
  int ReconnectIVL();
  void setReconnectIVL(int v);
  int ReconnectIVLMax();
  void setReconnectIVLMax(int v);
  int Backlog();
  void setBacklog(int v);
  int FD();
  TZMQPollEvents GetEvents();
  int SndHWM();
  void setSndHWM(int v);
  int RcvHWM();
  void setRcvHWM(int v);
  int HWM();
  void setHWM(int v);
  int64_t MaxMsgSize();
  void setMaxMsgSize(int64_t v);
  int MulticastHops();
  void setMulticastHops(int v);
  bool IPv4Only();
  void setIPv4Only(bool v);
  std::string LastEndpoint();
  TZMQKeepAlive KeepAlive();
  void setKeepAlive(TZMQKeepAlive v);
  int KeepAliveIdle();
  void setKeepAliveIdle(int v);
  int KeepAliveCount();
  void setKeepAliveCount(int v);
  int KeepAliveInterval();
  void setKeepAliveInterval(int v);
  void setRouterMandatory(bool v);
  void Subscribe(const std::string& filter);
  void unSubscribe(const std::string& filter);

  void AddAcceptFilter(const std::string& addr);
  std::string getAcceptFilter(int indx);
  void setAcceptFilter(int indx, const std::string& Value);

  // Whether "try again later" (EAGAIN) raises; when false it gives −1.
  bool RaiseEAgain() const { return fRaiseEAgain; }
  void setRaiseEAgain(bool v) { fRaiseEAgain = v; }

  // Send forms; each returns the byte count (or frame count), −1 for "try again".
  // On success the frame is freed and the variable set to nil.
  int send(TZMQFrame*& msg, TZMQSendFlags flags = 0);
  int send(TStream& strm, int size, TZMQSendFlags flags = 0);
  int send(const std::string& msg, TZMQSendFlags flags = 0);
  // Sends every frame; on success the message is freed and the variable set to nil. A
  // failed frame gives −1 and leaves the unsent frames in the message.
  int send(TZMQMsg*& msgs, bool dontwait = false);
  int send(const std::vector<std::string>& msg, bool dontwait = false);
  int sendBuffer(const void* Buffer, size_t len, TZMQSendFlags flags = 0);

  int recv(TZMQFrame& msg, TZMQRecvFlags flags = 0);
  int recv(TStream& strm, TZMQRecvFlags flags = 0);
  int recv(std::string& msg, TZMQRecvFlags flags = 0);
  // Receives a whole multipart message, creating msgs when it is nil; the frame count.
  int recv(TZMQMsg*& msgs, TZMQRecvFlags flags = 0);
  int recv(std::vector<std::string>& msg, TZMQRecvFlags flags = 0);
  int recvBuffer(void* Buffer, size_t len, TZMQRecvFlags flags = 0);

  void RegisterMonitor(TZMQMonitorProc proc, TZMQMonitorEvents events = AllMonitorEvents);
  void DeRegisterMonitor();

  void* handle() const { return fSocket; }
  TZMQContext* Context() const { return fContext; }

 private:
  explicit TZMQSocket(TZMQContext* context) : fContext(context) {}
  int CheckResult(int rc);
  int SendResult(int rc, const char* name);
  int RecvResult(int rc, const char* name);
  void SetIntOpt(int option, int value);
  int GetIntOpt(int option);
  void SetOpt(int option, const void* value, size_t size);
  void GetOpt(int option, void* value, size_t& size);

  void* fSocket = nullptr;
  TZMQContext* fContext;
  bool fRaiseEAgain = false;
  std::vector<std::string> fAcceptFilter;
  struct TMonitor;
  TMonitor* fMonitor = nullptr;
};

class TZMQContext : public TObject {
 public:
  TZMQContext();
  ~TZMQContext() override;

  // A second object over the same libzmq context, which it neither ends nor destroys.
  TZMQContext* Shadow();
  // A new socket of the type, owned by this context.
  TZMQSocket* Socket(TZMQSocketType stype);
  // Ends the context once: blocking calls on its sockets return with an error (ETERM)
  // and every later call on them fails. The sockets are closed when the context is
  // destroyed.
  void Terminate();
  bool Terminated() const { return fTerminated.load(std::memory_order_acquire); }

  int IOThreads();
  void setIOThreads(int v);
  int MaxSockets();
  void setMaxSockets(int v);
  // −2 leaves the sockets' linger alone at destruction; −1 or more is set on each first.
  int Linger() const { return fLinger; }
  void setLinger(int v) { fLinger = v; }

  void* handle() const { return fContext; }

 private:
  friend class TZMQSocket;
  explicit TZMQContext(void* shadowOf);
  void RemoveSocket(TZMQSocket* socket);

  void* fContext = nullptr;
  std::vector<TZMQSocket*> fSockets;
  int fLinger = -2;
  std::atomic<bool> fTerminated{false};
  bool fMainThread = true;
};

// Forwards messages between the two sockets until their context ends.
void ZMQProxy(TZMQSocket& frontend, TZMQSocket& backend, TZMQSocket* capture = nullptr);

// Ends every context of the process, the last created first (what Ctrl+C does when no
// other handler takes it). Returns true once any call has run.
void ZMQTerminateAll();
bool ZMQTerminated();

void ZMQVersion(int& major, int& minor, int& patch);
