// The driver class. One instance lives inside the library (exports.cpp);
// the exported functions forward to it.
#ifndef ZUMIK_CORE_DRIVER_H
#define ZUMIK_CORE_DRIVER_H

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <atomic>

#include "core/scoped_lock.h"
#include "decode/answer.h"
#include "frames/wire.h"
#include "vars/run_split.h"
#include "zumik.h"

// Value slots of the single-station store, 4 bytes each.
constexpr int kValueSlots = 50;

// One value of the multi-station register cache.
struct CacheEntry {
  int station;
  int area;
  int address;
  QByteArray value;  // 4 bytes in the cache's byte order once stored
};

// Keeps the members before it and those after it on different cache lines
// (64 bytes on the processors the library runs on), whatever the alignment
// of the instance.
struct CacheLineGap {
  char bytes[64];
};

// The three keys of a cache entry, as the index beside regCache holds them.
struct CacheKey {
  int station;
  int area;
  int address;
};
bool operator==(const CacheKey& a, const CacheKey& b);
uint qHash(const CacheKey& key);

// Where the request in flight came from (sourceKind).
enum SourceKind {
  kFromReadList = 0,
  kFromWriteQueue = 1,
  kFromOnceQueue = 2,
  kNothingServed = 100
};

class ZUMIK {
 public:
  ZUMIK_EXPORT ZUMIK();

  // Set-up.
  void SetComInfo(ComInfo* info);
  void RegistCallBackFuncIntf(OnceReadCallback onceRead, NoticeCallback notice);
  static void FlashLocalRegister(int first, LocalRegister* block, int third);

  // Exchange cycle.
  ComFrame* ComCommunication();
  VarInfo* DataCom(const QByteArray* answer, int received);
  // The record DataCom returns, whatever happened.
  VarInfo* ResultRecord() { return &resultVar; }

  // Request lists and register access.
  // No lock: the host calls it only while no other thread is inside
  // ComCommunication, DataCom or ReCreatReadVarList.
  int AddListReadVar(const VarInfo* var) NO_THREAD_SAFETY_ANALYSIS;
  int ReCreatReadVarList(const QList<VarDesc>* list);
  int AddListOnceReadVar(VarInfo* var, int mode);
  int AddListWriteVar(const VarInfo* var, int mode);
  int SetRegisterData(const QString* name, int area, const QString* addressText,
                      int station, const QByteArray* data, int count, int id0,
                      int id1);
  int GetRegisterData(int area, const QString* addressText, int station,
                      QByteArray* data, int count);

 private:
  // What one DataCom works on, worked out once at its start: the settings
  // record the export took, the frame in flight and what it expects back,
  // the station mode, and whether the request is one of the driver's own.
  struct InFlight {
    ComInfo& settings;
    const ComFrame& frame;
    ExpectedAnswer expected;
    bool multi;
    bool own;
  };

  // Frame builders: each encodes the request's frame and appends it to
  // sendList (or makes none), then does what else the frame asks: the
  // notice of an ASCII write, the write-through of a write. True when a
  // frame was queued. The caller holds queueMutex.
  void ServeNextRequest(ComInfo& settings) REQUIRES(queueMutex);
  bool BuildReadFrame(ComInfo& settings, const VarInfo& request, bool binary)
      REQUIRES(queueMutex);
  bool BuildAsciiPollFrame(ComInfo& settings, const VarInfo& request)
      REQUIRES(queueMutex);
  bool BuildAsciiWriteFrame(ComInfo& settings, const VarInfo& request)
      REQUIRES(queueMutex);
  bool BuildBinaryReadFrame(ComInfo& settings, const VarInfo& request)
      REQUIRES(queueMutex);
  bool BuildBinaryWriteFrame(ComInfo& settings, const VarInfo& request)
      REQUIRES(queueMutex);
  // What every builder does first: encode into the free frame and queue it.
  // The encoder is a template argument, so that each builder calls its own
  // directly.
  typedef bool (*FrameEncoder)(const VarInfo& request, QByteArray& frame,
                               AnswerShape& shape);
  template <FrameEncoder encode>
  bool QueueEncoded(ComInfo& settings, const VarInfo& request);
  // The frame a builder encodes into, and its move to sendList (which is
  // empty whenever a builder runs); who owns a frame is said at sendList.
  ComFrame& FreeFrame();
  void QueueFrame(ComInfo& settings, ComFrame& frame, const AnswerShape& shape,
                  const VarInfo& request);

  // Queues the pieces of one SetRegisterData write, all or none.
  int QueueWritePieces(VarInfo w, const QByteArray& bytes,
                       const RunSplit& split) EXCLUDES(queueMutex);

  // Answers. DecodeResponse takes cacheMutex for the stores.
  int JudgeAndDecode(const InFlight& flight, const AnswerBytes& answer)
      EXCLUDES(queueMutex, cacheMutex);
  void DecodeResponse(const InFlight& flight, const AnswerBytes& answer)
      EXCLUDES(queueMutex, cacheMutex);
  void Settle(const InFlight& flight, bool failedForGood) REQUIRES(queueMutex);

  // Queue operations (queue_operations.cpp): what the scheduler, the
  // builders and the response cycle share. They call no other step.
  void RetireFrame();
  QList<VarInfo>* SourceList() REQUIRES(queueMutex);
  void ReportOnceRead(const ComInfo& settings, bool failed)
      REQUIRES(queueMutex);
  void RotateReadList() REQUIRES(queueMutex);
  void DropQueuedRequests(bool multi, int station) REQUIRES(queueMutex);
  // The callbacks run with queueMutex held: the host knows it as a rule.
  void NotifyHost(int hostWord0) REQUIRES(queueMutex);

  // Register cache; the caller of these holds cacheMutex. Values go
  // in and come out as the single's bytes, least significant first; only
  // the cache knows the order it keeps them in.
  int FindOrAddCacheEntry(int station, int area, int address)
      REQUIRES(cacheMutex);
  // The entry of (station, 0, address), where the value before it in a run
  // had the entry at position before (-1: none).
  int FindNextCacheEntry(int before, int station, int address)
      REQUIRES(cacheMutex);
  // run: the position of the entry the value before in the same run went
  // to, or -1; set to this value's (multi-station mode only).
  void StoreValue(bool multi, int station, int address,
                  const unsigned char value[4], int& run) REQUIRES(cacheMutex);
  void LoadSlot(int address, unsigned char value[4]) const REQUIRES(cacheMutex);
  void LoadEntry(int position, unsigned char value[4]) const
      REQUIRES(cacheMutex);
  // multi: the station mode of the settings record the caller works on.
  void WriteThrough(const VarInfo& request, bool multi) EXCLUDES(cacheMutex);

  // The settings record. Other threads may be queueing requests or reading
  // values while the host hands over another record (or none): each export
  // takes it once, here, and hands that record down to every step.
  ComInfo* Settings() const { return comInfo.load(std::memory_order_acquire); }

  // Members, in the order the instance builds them. The gaps keep apart
  // what the cycle thread writes on every exchange (sendList, queueMutex,
  // resultVar and the counters behind it) and what a host thread reads
  // for every value (comInfo, regCache, cacheIndex, cacheMutex): sharing a
  // cache line with the first would cost the reader a fetch of the line
  // from the cycle thread's core each time.
  std::atomic<ComInfo*> comInfo;
  QList<VarInfo> readList GUARDED_BY(queueMutex);
  QList<VarInfo> writeQueue GUARDED_BY(queueMutex);
  QList<VarInfo> onceQueue GUARDED_BY(queueMutex);
  [[maybe_unused]] CacheLineGap gapBeforeSendList;
  // Who owns a frame. Every ComFrame is the driver's, in one of two lists
  // that only the cycle thread touches (ComCommunication and DataCom, which
  // the host calls one at a time on one thread), so both are used without
  // queueMutex and no other thread ever waits for them:
  //   - sendList holds the frame in flight, at most one. ComCommunication
  //     hands the host its address, which stays valid until DataCom takes
  //     the frame off; the host reads it and neither changes nor frees it.
  //   - spareFrame holds the frame last taken off (or none), kept with its
  //     list node and its bytes' block for the next frame: the two lists
  //     trade arrays instead of a node and a byte array being allocated
  //     and freed on every exchange.
  // FreeFrame gives the builders the spare frame to encode into (a new one
  // when there is none), QueueFrame moves it to sendList, RetireFrame moves
  // it back. The frame's request is a copy (request_copy.h) that shares the
  // queue entry's strings and payload; RetireFrame lets the payload go,
  // which can be the host's array, and everything else stays for reuse.
  QList<ComFrame> sendList;
  QList<ComFrame> spareFrame;
  [[maybe_unused]] CacheLineGap gapBeforeCache;
  QList<CacheEntry> regCache GUARDED_BY(cacheMutex);
  // The position of every entry of regCache by its keys. Entries never move
  // (they are only appended), so a position stays valid for good.
  QHash<CacheKey, int> cacheIndex GUARDED_BY(cacheMutex);
  OnceReadCallback onceReadCallback;
  NoticeCallback noticeCallback;
  [[maybe_unused]] CacheLineGap gapBeforeQueueMutex;
  Mutex queueMutex;
  [[maybe_unused]] CacheLineGap gapBeforeCacheMutex;
  Mutex cacheMutex;
  [[maybe_unused]] CacheLineGap gapBeforeResult;
  VarInfo resultVar;
  SourceKind sourceKind;
  int writesServed;
  int onceServed;
  int passCount;
  // Set by the cycle thread, read by SetRegisterData on other threads. The
  // flag orders nothing else, so every access is relaxed (an assignment
  // would fence the cycle thread on every exchange).
  std::atomic<unsigned char> linkFailed;
  unsigned char valueBuffer[4 * kValueSlots] GUARDED_BY(cacheMutex);

  // Set by FlashLocalRegister, for the parser.
  static LocalRegister* localRegister;
};

#endif  // ZUMIK_CORE_DRIVER_H
