// The driver class. One instance lives inside the library (exports.cpp);
// the exported functions forward to it.
#ifndef ZUMIK_CORE_DRIVER_H
#define ZUMIK_CORE_DRIVER_H

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMutex>
#include <QtCore/QString>
#include <atomic>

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
  int AddListReadVar(const VarInfo* var);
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
  void ServeNextRequest(ComInfo& settings);
  bool BuildReadFrame(ComInfo& settings, const VarInfo& request, bool binary);
  bool BuildPollFrame(ComInfo& settings, const VarInfo& request);
  bool BuildWriteFrame(ComInfo& settings, const VarInfo& request);
  bool BuildBinaryReadFrame(ComInfo& settings, const VarInfo& request);
  bool BuildBinaryWriteFrame(ComInfo& settings, const VarInfo& request);
  // What every builder does first: encode into the free frame and queue it.
  // The encoder is a template argument, so that each builder calls its own
  // directly.
  typedef bool (*FrameEncoder)(const VarInfo& request, QByteArray& frame,
                               AnswerShape& shape);
  template <FrameEncoder encode>
  bool QueueEncoded(ComInfo& settings, const VarInfo& request);
  // The frame a builder encodes into: the one last taken off sendList, or
  // a new one. QueueFrame puts it on sendList, which is empty whenever a
  // builder runs; RetireFrame (a queue operation) takes it off again.
  ComFrame& FreeFrame();
  void QueueFrame(ComInfo& settings, ComFrame& frame, const AnswerShape& shape,
                  const VarInfo& request);

  // Queues the pieces of one SetRegisterData write, all or none.
  int QueueWritePieces(VarInfo w, const QByteArray& bytes,
                       const RunSplit& split);

  // Answers. DecodeResponse takes cacheMutex for the stores.
  int JudgeAndDecode(const InFlight& x, const AnswerBytes& answer);
  void DecodeResponse(const InFlight& x, const AnswerBytes& answer);
  void Settle(const InFlight& x, bool failedForGood);

  // Queue operations (queue_operations.cpp): what the scheduler, the
  // builders and the response cycle share. They call no other step.
  void RetireFrame();
  QList<VarInfo>* SourceList();
  void ReportOnceRead(const ComInfo& settings, bool failed);
  void RotateReadList();
  void DropQueuedRequests(bool multi, int station);
  void NotifyHost(int hostWord0);

  // Register cache; the caller of these holds cacheMutex. Values go
  // in and come out as the single's bytes, least significant first; only
  // the cache knows the order it keeps them in.
  int FindOrAddCacheEntry(int station, int area, int address);
  // The entry of (station, 0, address), where the value before it in a run
  // had the entry at position before (-1: none).
  int FindNextCacheEntry(int before, int station, int address);
  // run: the position of the entry the value before in the same run went
  // to, or -1; set to this value's (multi-station mode only).
  void StoreValue(bool multi, int station, int address,
                  const unsigned char value[4], int& run);
  void LoadSlot(int address, unsigned char value[4]) const;
  void LoadEntry(int position, unsigned char value[4]) const;
  // multi: the station mode of the settings record the caller works on.
  void WriteThrough(const VarInfo& request, bool multi);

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
  QList<VarInfo> readList;
  QList<VarInfo> writeQueue;
  QList<VarInfo> onceQueue;
  [[maybe_unused]] CacheLineGap gapBeforeSendList;
  // The cycle thread's alone: only ComCommunication and DataCom touch it,
  // and the host calls them one at a time on one thread. So it is read
  // without queueMutex, and no other thread ever waits for it.
  QList<ComFrame> sendList;
  // The frame last taken off sendList (or none), kept with its list node
  // and its bytes' block for the next frame: the two lists trade arrays
  // instead of a node and a byte array being allocated and freed on every
  // exchange. The cycle thread's alone, like sendList.
  QList<ComFrame> spareFrame;
  [[maybe_unused]] CacheLineGap gapBeforeCache;
  QList<CacheEntry> regCache;
  // The position of every entry of regCache by its keys. Entries never move
  // (they are only appended), so a position stays valid for good.
  QHash<CacheKey, int> cacheIndex;
  OnceReadCallback onceReadCallback;
  NoticeCallback noticeCallback;
  [[maybe_unused]] CacheLineGap gapBeforeQueueMutex;
  QMutex queueMutex;
  [[maybe_unused]] CacheLineGap gapBeforeCacheMutex;
  QMutex cacheMutex;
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
  unsigned char valueBuffer[4 * kValueSlots];
  unsigned char encodedValue[4];

  // Set by FlashLocalRegister; only localRegister is used (by the parser).
  static int flashFirst;
  static LocalRegister* localRegister;
  static int flashThird;
};

#endif  // ZUMIK_CORE_DRIVER_H
