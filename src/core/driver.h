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

// False when the value an ASCII write frame would send from a payload of
// `size` bytes that starts with `head` cannot be shown by its five
// characters (0.0 to 999.9).
bool PayloadFitsWriteField(const unsigned char* head, int size);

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
  // Frame builders; each appends at most one ComFrame to sendList.
  void BuildPollFrame(const VarInfo& request);
  void BuildWriteFrame(const VarInfo& request);
  void BuildBinaryReadFrame(const VarInfo& request);
  void BuildBinaryWriteFrame(const VarInfo& request);
  void QueueFrame(const QByteArray& bytes, int expectedLength, int valueOffset,
                  int valueLength, const VarInfo& request);

  // Answers.
  int CheckResponse(const QByteArray& response, int count) const;
  void DecodeResponse(const QByteArray& response, int received);
  void DecodeTextValue(const QByteArray& response, int available,
                       const ComFrame& frame);
  void DecodeRegisterValues(const QByteArray& response, const ComFrame& frame);
  int JudgeAnswer(const ComInfo& settings, const QByteArray& answer,
                  int received, bool own);
  void Settle(const ComInfo& settings, bool own);
  void RotateReadList();
  void DropQueuedRequests(const ComInfo& settings, int station);
  void NotifyHost(int hostWord0);

  // Register cache; the caller of these three holds cacheMutex. Values go
  // in and come out as the single's bytes, least significant first; only
  // the cache knows the order it keeps them in.
  int FindOrAddCacheEntry(int station, int area, int address);
  void StoreValue(bool multi, int station, int address,
                  const unsigned char value[4]);
  void LoadValue(bool multi, int station, int address, unsigned char value[4]);
  // multi: the station mode of the settings record the caller works on.
  void WriteThrough(const VarInfo& request, bool multi);

  // The settings record. Other threads may be queueing requests or reading
  // values while the host hands over another record (or none): each of
  // their calls takes it once, here, and works on that record alone.
  ComInfo* Settings() const { return comInfo.load(std::memory_order_acquire); }

  // Members, in the order the instance builds them.
  std::atomic<ComInfo*> comInfo;
  QList<VarInfo> readList;
  QList<VarInfo> writeQueue;
  QList<VarInfo> onceQueue;
  QList<ComFrame> sendList;
  QList<CacheEntry> regCache;
  // The position of every entry of regCache by its keys. Entries never move
  // (they are only appended), so a position stays valid for good.
  QHash<CacheKey, int> cacheIndex;
  OnceReadCallback onceReadCallback;
  NoticeCallback noticeCallback;
  QMutex queueMutex;
  QMutex cacheMutex;
  VarInfo resultVar;
  int sourceKind;
  int writesServed;
  int onceServed;
  int passCount;
  // Set by the cycle thread, read by SetRegisterData on other threads.
  std::atomic<unsigned char> linkFailed;
  unsigned char valueBuffer[4 * kValueSlots];
  unsigned char encodedValue[4];

  // Set by FlashLocalRegister; only localRegister is used (by the parser).
  static int flashFirst;
  static LocalRegister* localRegister;
  static int flashThird;
};

#endif  // ZUMIK_CORE_DRIVER_H
