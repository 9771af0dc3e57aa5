// ZUMIK host interface: the records shared with the host, the two callbacks
// and every export of libzumik.so.
//
// The library does no I/O and starts no thread. A host:
//   1. SetComInfo, RegistCallBackFuncIntf, FlashLocalRegister;
//   2. ReCreatReadVarList (or AddListReadVar), AddListOnceReadVar,
//      AddListWriteVar, SetRegisterData;
//   3. loops: ComCommunication -> send ComFrame::frame -> collect the answer
//      -> DataCom, and reads values with GetRegisterData from any thread.
//
// Record layouts. The offsets are a binary interface. With 4-byte pointers
// (i386) every record has the layout of the tables below, checked by
// static_assert. On x86-64 the same declarations hold 8-byte QString and
// QByteArray handles and are laid out naturally; those offsets are asserted
// too, so a host built for either architecture sees fixed positions.
//
//   VarInfo        i386  x86-64        ComFrame        i386  x86-64
//   hostWord0         0       0        frame              0       0
//   hostWord1         4       4        frameLength        4       8
//   kind              8       8        expectedLength     8      12
//   protocol         12      12        valueOffset       12      16
//   tag              16      16        valueLength       16      20
//   resultCode       20      20        request           20      24
//   name             24      24        reserved          80      96
//   addressText      28      32        size              92     112
//   area             32      40
//   start            36      44        VarDesc         i386  x86-64
//   station          40      48        area               1       1
//   count            44      52        station            2       2
//   aux1             48      56        addressText        8       8
//   aux2             52      60        name              12      16
//   payload          56      64        count             16      24
//   size             60      72        size              20      32
//
// ComInfo (76 bytes) and LocalRegister (36 bytes) hold no handles and have
// the same layout on both.
#ifndef ZUMIK_H
#define ZUMIK_H

// The version of this interface and of the library built with it (the
// project's version; a test keeps the two equal). A change of the major
// number is a change of the binary interface and of the soname.
#define ZUMIK_VERSION_MAJOR 1
#define ZUMIK_VERSION_MINOR 0
#define ZUMIK_VERSION_PATCH 0
#define ZUMIK_VERSION_STRING "1.0.0"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <cstddef>

#if defined(ZUMIK_BUILDING_LIBRARY)
#define ZUMIK_EXPORT __attribute__((visibility("default")))
#else
#define ZUMIK_EXPORT
#endif

// The host's communication settings and counters. The host owns the record
// and keeps it alive while the library is in use; the driver keeps only its
// address and reads and writes the fields in place, without a lock. Bytes 0
// to 15 and 20 to 23 are the host's; the driver never touches them.
struct ComInfo {
  int hostWords[4];     // 0: the host's own
  int maxRegisters;     // 16: most registers one request carries (>= 1)
  int hostWord20;       // 20: the host's own
  int stationNo;        // 24: the station of single-station mode
  int retryLimit;       // 28: bad answers followed by a repeat
  int retryCount;       // 32: bad answers since the last final failure
  int multiStation;     // 36: nonzero: each request names its station
  int clearedWord40;    // 40: set to 0 by SetComInfo, otherwise unused
  int framesInRequest;  // 44: frames that complete the request in flight
  int framesDone;       // 48: frames of that request answered so far
  int clearedWord52;    // 52: set to 0 by SetComInfo, otherwise unused
  int binaryProtocol;   // 56: nonzero: binary frames; 0: ASCII frames
  int ownTag;           // 60: tag of the requests the driver makes itself
  int writeMode;        // 64: 2: SetRegisterData writes to the device
  int cycleDone;        // 68: 1 when a full pass is complete
  int callbackContext;  // 72: first argument of the one-shot callback
};

// One variable or request. The driver copies these into its lists; the
// copies share the QString and QByteArray data with the host's record.
struct VarInfo {
  int hostWord0;        // first host identifier; selects the failure code
  int hostWord1;        // second host identifier
  int kind;             // 0 read, 1 write
  int protocol;         // binaryProtocol when the driver made the request
  int tag;              // ownTag for the driver's own requests
  int resultCode;       // meaningful in the record DataCom returns only
  QString name;         // carried, not interpreted
  QString addressText;  // start address as decimal text
  int area;             // area code; only area 0 is cached
  int start;            // register, value slot, or mnemonic index
  int station;          // station address
  int count;            // number of 16-bit registers
  int aux1;             // foreign requests: -1 asks for decoding
  int aux2;             // carried in the binary header
  QByteArray payload;   // write data, two bytes per register
};

// One entry of the driver's send list. The host reads it and must neither
// change nor free it; the address stays valid until DataCom takes the frame
// off (after an accepted answer or a final failure).
struct ComFrame {
  QByteArray frame;    // the bytes to send, exactly as they go on the line
  int frameLength;     // the frame's size
  int expectedLength;  // size the answer must have; -1 accepts any size
  int valueOffset;     // first byte of the value field in the answer
  int valueLength;     // size of the value field
  VarInfo request;     // copy of the request the frame carries
  int reserved[3];     // always 0
};

// The host's block that the decimal parser fills (FlashLocalRegister).
// All bytes but the three fields at 30 to 35 are the host's.
struct LocalRegister {
  unsigned char hostBytes[30];
  short integerPart;  // 30: integer part of the last parsed value
  short scaledValue;  // 32: all digits of the last value as one integer
  short scale;        // 34: 10 to the number of decimals
};

// The host's descriptor of one cyclically read variable
// (ReCreatReadVarList). Bytes 0 and 3 to 7 are not read.
struct VarDesc {
  unsigned char hostByte0;
  unsigned char area;     // 1: area code
  unsigned char station;  // 2: station (multi-station mode)
  unsigned char hostBytes3[5];
  QString addressText;  // decimal start address
  QString name;
  int count;  // number of 16-bit registers
};

// Called when an own one-shot read leaves the queue: status 1 read, 2 failed.
// Runs with the driver's queue lock held: it must not call back into an
// export that queues or runs an exchange.
typedef void (*OnceReadCallback)(int callbackContext, int hostWord0,
                                 int hostWord1, int status);
// Called each time the ASCII write builder serves a write and after an
// exchange has failed for good. The list is the driver's, empty, and lives
// only for the call. Same lock rule as above.
typedef void (*NoticeCallback)(QList<VarInfo>* list, int hostWord0, int one);

// Result codes of DataCom (VarInfo::resultCode of the record it returns).
// A failure code is its group's base plus 1 plus k, where k is the
// request's hostWord0 when it lies in 0 to 11, else 0. This enum is the one
// table of the codes; the helpers below read a code without numbers.
enum ZumikResultCode {
  ZUMIK_RESULT_RETRY = 0,              // bad answer; the frame is sent again
  ZUMIK_RESULT_DONE = 1,               // complete, or nothing was in flight
  ZUMIK_RESULT_FOREIGN_DONE = 100,     // a foreign request's answer accepted
  ZUMIK_FAIL_CHECK = 10,               // own: answer failed the check
  ZUMIK_FAIL_NO_ANSWER = 40,           // own: no answer
  ZUMIK_FAIL_LENGTH = 70,              // own: answer of the wrong length
  ZUMIK_FAIL_FOREIGN_CHECK = 110,      // foreign: answer failed the check
  ZUMIK_FAIL_FOREIGN_NO_ANSWER = 140,  // foreign: no answer
  ZUMIK_FAIL_FOREIGN_LENGTH = 170      // foreign: answer of the wrong length
};

// k runs from 0 to 11: twelve codes per failure group.
enum { ZUMIK_FAIL_GROUP_SIZE = 12 };

// VarInfo::kind.
enum ZumikRequestKind { ZUMIK_KIND_READ = 0, ZUMIK_KIND_WRITE = 1 };

// The status onceReadCallback receives.
enum ZumikOnceStatus { ZUMIK_ONCE_READ_OK = 1, ZUMIK_ONCE_READ_FAILED = 2 };

// ComInfo::writeMode: DEVICE queues writes for the instrument; any other
// value (LOCAL is the usual one) only stores the values in the driver.
enum ZumikWriteMode { ZUMIK_WRITE_MODE_LOCAL = 0, ZUMIK_WRITE_MODE_DEVICE = 2 };

// The mode argument of AddListOnceReadVar and AddListWriteVar. APPEND
// queues the record as it is, without splitting, duplicate test or limit;
// any other value (QUEUE is the usual one) takes the testing path.
enum ZumikListMode { ZUMIK_LIST_QUEUE = 0, ZUMIK_LIST_APPEND = 1 };

// VarInfo::aux1 of a foreign request whose answer the driver is to decode
// into the register cache, as it does for its own requests.
enum { ZUMIK_AUX1_DECODE = -1 };

// The third argument of noticeCallback, always this.
enum { ZUMIK_NOTICE_ARGUMENT = 1 };

// The answer was accepted: the request (or this frame of it) is complete.
inline bool ZumikResultIsAccepted(int code) {
  return code == ZUMIK_RESULT_DONE || code == ZUMIK_RESULT_FOREIGN_DONE;
}

// The answer was bad and the driver sends the same frame again.
inline bool ZumikResultIsRepeat(int code) { return code == ZUMIK_RESULT_RETRY; }

// The base of the failure group a code belongs to (ZUMIK_FAIL_CHECK, ...),
// or 0 when the code is not a final failure.
inline int ZumikResultFailureGroup(int code) {
  const int groups[] = {ZUMIK_FAIL_CHECK,
                        ZUMIK_FAIL_NO_ANSWER,
                        ZUMIK_FAIL_LENGTH,
                        ZUMIK_FAIL_FOREIGN_CHECK,
                        ZUMIK_FAIL_FOREIGN_NO_ANSWER,
                        ZUMIK_FAIL_FOREIGN_LENGTH};
  for (int base : groups)
    if (code > base && code <= base + ZUMIK_FAIL_GROUP_SIZE) return base;
  return 0;
}

// The exchange failed for good: the request is settled as failed.
inline bool ZumikResultIsFailure(int code) {
  return ZumikResultFailureGroup(code) != 0;
}

// A failure of a foreign request (one not tagged with ownTag).
inline bool ZumikResultIsForeignFailure(int code) {
  return ZumikResultFailureGroup(code) > ZUMIK_RESULT_FOREIGN_DONE;
}

// The k of a failure code (from the request's hostWord0), or -1.
inline int ZumikResultHostWord(int code) {
  const int base = ZumikResultFailureGroup(code);
  return base == 0 ? -1 : code - base - 1;
}

// A short text for a result code, for logs and user interfaces.
inline const char* ZumikResultText(int code) {
  switch (ZumikResultFailureGroup(code)) {
    case ZUMIK_FAIL_CHECK:
      return "the answer failed the check";
    case ZUMIK_FAIL_NO_ANSWER:
      return "no answer";
    case ZUMIK_FAIL_LENGTH:
      return "the answer had the wrong length";
    case ZUMIK_FAIL_FOREIGN_CHECK:
      return "foreign request: the answer failed the check";
    case ZUMIK_FAIL_FOREIGN_NO_ANSWER:
      return "foreign request: no answer";
    case ZUMIK_FAIL_FOREIGN_LENGTH:
      return "foreign request: the answer had the wrong length";
    default:
      break;
  }
  if (code == ZUMIK_RESULT_RETRY) return "bad answer, sent again";
  if (code == ZUMIK_RESULT_DONE) return "done";
  if (code == ZUMIK_RESULT_FOREIGN_DONE) return "foreign request done";
  return "not a result code";
}

// The exports. Each contract says what the call does, what it returns,
// which lock it takes, from which thread it may come and what it refuses;
// docs/api.md (zumik(3)) has the long form. The callbacks run with the
// queue lock held: from inside one, call no export that takes it.
extern "C" {

// Keeps the host's settings record, which must stay valid while the driver
// may use it (null: none), and sets its clearedWord40 and clearedWord52 to
// 0. Returns nothing; no lock. Set-up, or while the exchange loop is
// stopped. Refuses nothing.
ZUMIK_EXPORT void SetComInfo(ComInfo* info);

// Keeps the two callbacks (null: not called); a later call replaces both.
// Returns nothing; no lock. Set-up only. Refuses nothing.
ZUMIK_EXPORT void RegistCallBackFuncIntf(OnceReadCallback onceRead,
                                         NoticeCallback notice);

// Keeps the block the ASCII value parser fills (null: none); first and
// third are kept and never read. Returns nothing; no lock (the parser
// writes the block under the cache lock). Set-up only. Refuses nothing.
ZUMIK_EXPORT void FlashLocalRegister(int first, LocalRegister* block,
                                     int third);

// Returns 1, always, and does nothing else. No lock; any thread, at any
// time, also before the set-up.
ZUMIK_EXPORT int QueryFinishFlag();

// The frame to send now: the one in flight again, or one built from the
// head of the write queue, the one-shot queue or the cyclic list (bursts
// of at most five). Null when nothing is to be sent (cycleDone becomes 1),
// before SetComInfo, or when memory runs out. The frame stays the
// driver's until DataCom takes it off. Queue lock (the cache lock inside
// it for the write-through); the loop thread only, never beside DataCom.
ZUMIK_EXPORT ComFrame* ComCommunication();

// Judges the answer (received bytes of answer, null: none) to the frame in
// flight, stores its value, then repeats the frame or settles its request.
// Returns the driver's result record, always the same; its resultCode is a
// ZumikResultCode. Cache lock, then queue lock, never both; the loop
// thread only, once per frame. With nothing in flight: code 1, no change.
ZUMIK_EXPORT VarInfo* DataCom(QByteArray* answer, int received);

// Appends a copy of the request to the cyclic list as it is (no parsing,
// splitting, duplicate test or limit); returns the list's size. 0, nothing
// added, for a null var or one no read frame of the settings can carry
// (ASCII: area not 0; binary: station outside 0..255). No lock: set-up
// only, with no other thread in the loop or a rebuild.
ZUMIK_EXPORT int AddListReadVar(VarInfo* var);

// Rebuilds the cyclic list from the host's descriptors: split, grouped,
// sorted, merged. Returns the new list's size in multi-station mode, else
// 0; 0 and no change before SetComInfo or for a null list. Queue lock for
// the whole rebuild; any thread, not from a callback. Leaves out negative
// addresses, counts above 65535 and what no read frame can carry.
ZUMIK_EXPORT int ReCreatReadVarList(QList<VarDesc>* list);

// Queues a one-shot read: ZUMIK_LIST_APPEND as it is, any other mode split
// into pieces, each left out when already waiting or the queue holds 1024.
// Returns the queue's size afterwards; 0 before SetComInfo, for a null var,
// a binary station outside 0..255, a negative address or a count above
// 65535. Queue lock; any thread, not from a callback.
ZUMIK_EXPORT int AddListOnceReadVar(VarInfo* var, int mode);

// Queues the host's own write: ZUMIK_LIST_APPEND appends, any other mode
// replaces a waiting write to the same registers (never the head) or
// appends below 1024 entries. Returns the queue's size afterwards; 0 for a
// null var, or in binary mode a station outside 0..255 or a payload above
// 233 bytes. Queue lock; any thread, not from a callback.
ZUMIK_EXPORT int AddListWriteVar(VarInfo* var, int mode);

// Writes count registers of data from addressText: in device write mode as
// own write requests (all pieces or none), else into the driver's stores
// only. Returns the write queue's size, 1 in local mode, 0 when refused
// (no settings, negative address, a piece no frame can carry). Queue lock,
// then cache lock, never both; any thread, not from a callback.
ZUMIK_EXPORT int SetRegisterData(QString* name, int area, QString* addressText,
                                 int station, QByteArray* data, int count,
                                 int id0, int id1);

// Copies count / 2 stored values (four bytes each, least significant
// first) from addressText into data; never causes an exchange. Returns 1,
// also when nothing was delivered; 0 and data untouched before SetComInfo,
// for a null data, a negative address or a count above 65535. Cache lock;
// any thread, also from inside a callback.
ZUMIK_EXPORT int GetRegisterData(QString* name, int area, QString* addressText,
                                 int station, QByteArray* data, int count);

}  // extern "C"

// Pointer types of the exports, for hosts that look them up with dlsym.
typedef void (*SetComInfoFn)(ComInfo*);
typedef void (*RegistCallBackFuncIntfFn)(OnceReadCallback, NoticeCallback);
typedef void (*FlashLocalRegisterFn)(int, LocalRegister*, int);
typedef int (*QueryFinishFlagFn)();
typedef ComFrame* (*ComCommunicationFn)();
typedef VarInfo* (*DataComFn)(QByteArray*, int);
typedef int (*AddListReadVarFn)(VarInfo*);
typedef int (*ReCreatReadVarListFn)(QList<VarDesc>*);
typedef int (*AddListOnceReadVarFn)(VarInfo*, int);
typedef int (*AddListWriteVarFn)(VarInfo*, int);
typedef int (*SetRegisterDataFn)(QString*, int, QString*, int, QByteArray*, int,
                                 int, int);
typedef int (*GetRegisterDataFn)(QString*, int, QString*, int, QByteArray*,
                                 int);

// The layout checks.
static_assert(sizeof(int) == 4, "records use 32-bit integers");
static_assert(sizeof(ComInfo) == 76, "ComInfo is 76 bytes");
static_assert(offsetof(ComInfo, maxRegisters) == 16, "ComInfo layout");
static_assert(offsetof(ComInfo, stationNo) == 24, "ComInfo layout");
static_assert(offsetof(ComInfo, retryLimit) == 28, "ComInfo layout");
static_assert(offsetof(ComInfo, retryCount) == 32, "ComInfo layout");
static_assert(offsetof(ComInfo, multiStation) == 36, "ComInfo layout");
static_assert(offsetof(ComInfo, clearedWord40) == 40, "ComInfo layout");
static_assert(offsetof(ComInfo, framesInRequest) == 44, "ComInfo layout");
static_assert(offsetof(ComInfo, framesDone) == 48, "ComInfo layout");
static_assert(offsetof(ComInfo, clearedWord52) == 52, "ComInfo layout");
static_assert(offsetof(ComInfo, binaryProtocol) == 56, "ComInfo layout");
static_assert(offsetof(ComInfo, ownTag) == 60, "ComInfo layout");
static_assert(offsetof(ComInfo, writeMode) == 64, "ComInfo layout");
static_assert(offsetof(ComInfo, cycleDone) == 68, "ComInfo layout");
static_assert(offsetof(ComInfo, callbackContext) == 72, "ComInfo layout");

static_assert(sizeof(LocalRegister) == 36, "LocalRegister is 36 bytes");
static_assert(offsetof(LocalRegister, integerPart) == 30, "LocalRegister");
static_assert(offsetof(LocalRegister, scaledValue) == 32, "LocalRegister");
static_assert(offsetof(LocalRegister, scale) == 34, "LocalRegister");

static_assert(offsetof(VarInfo, hostWord0) == 0, "VarInfo layout");
static_assert(offsetof(VarInfo, hostWord1) == 4, "VarInfo layout");
static_assert(offsetof(VarInfo, kind) == 8, "VarInfo layout");
static_assert(offsetof(VarInfo, protocol) == 12, "VarInfo layout");
static_assert(offsetof(VarInfo, tag) == 16, "VarInfo layout");
static_assert(offsetof(VarInfo, resultCode) == 20, "VarInfo layout");
static_assert(offsetof(VarInfo, name) == 24, "VarInfo layout");
static_assert(offsetof(VarDesc, area) == 1, "VarDesc layout");
static_assert(offsetof(VarDesc, station) == 2, "VarDesc layout");
static_assert(offsetof(VarDesc, addressText) == 8, "VarDesc layout");
static_assert(offsetof(ComFrame, frame) == 0, "ComFrame layout");

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(QString) == 4 && sizeof(QByteArray) == 4,
              "Qt handles are one pointer");
static_assert(offsetof(VarInfo, addressText) == 28, "VarInfo layout");
static_assert(offsetof(VarInfo, area) == 32, "VarInfo layout");
static_assert(offsetof(VarInfo, start) == 36, "VarInfo layout");
static_assert(offsetof(VarInfo, station) == 40, "VarInfo layout");
static_assert(offsetof(VarInfo, count) == 44, "VarInfo layout");
static_assert(offsetof(VarInfo, aux1) == 48, "VarInfo layout");
static_assert(offsetof(VarInfo, aux2) == 52, "VarInfo layout");
static_assert(offsetof(VarInfo, payload) == 56, "VarInfo layout");
static_assert(sizeof(VarInfo) == 60, "VarInfo is 60 bytes");
static_assert(offsetof(ComFrame, frameLength) == 4, "ComFrame layout");
static_assert(offsetof(ComFrame, expectedLength) == 8, "ComFrame layout");
static_assert(offsetof(ComFrame, valueOffset) == 12, "ComFrame layout");
static_assert(offsetof(ComFrame, valueLength) == 16, "ComFrame layout");
static_assert(offsetof(ComFrame, request) == 20, "ComFrame layout");
static_assert(offsetof(ComFrame, reserved) == 80, "ComFrame layout");
static_assert(sizeof(ComFrame) == 92, "ComFrame is 92 bytes");
static_assert(offsetof(VarDesc, name) == 12, "VarDesc layout");
static_assert(offsetof(VarDesc, count) == 16, "VarDesc layout");
static_assert(sizeof(VarDesc) == 20, "VarDesc is 20 bytes");
#elif defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 8
static_assert(sizeof(QString) == 8 && sizeof(QByteArray) == 8,
              "Qt handles are one pointer");
static_assert(offsetof(VarInfo, addressText) == 32, "VarInfo layout");
static_assert(offsetof(VarInfo, area) == 40, "VarInfo layout");
static_assert(offsetof(VarInfo, start) == 44, "VarInfo layout");
static_assert(offsetof(VarInfo, station) == 48, "VarInfo layout");
static_assert(offsetof(VarInfo, count) == 52, "VarInfo layout");
static_assert(offsetof(VarInfo, aux1) == 56, "VarInfo layout");
static_assert(offsetof(VarInfo, aux2) == 60, "VarInfo layout");
static_assert(offsetof(VarInfo, payload) == 64, "VarInfo layout");
static_assert(sizeof(VarInfo) == 72, "VarInfo is 72 bytes");
static_assert(offsetof(ComFrame, frameLength) == 8, "ComFrame layout");
static_assert(offsetof(ComFrame, expectedLength) == 12, "ComFrame layout");
static_assert(offsetof(ComFrame, valueOffset) == 16, "ComFrame layout");
static_assert(offsetof(ComFrame, valueLength) == 20, "ComFrame layout");
static_assert(offsetof(ComFrame, request) == 24, "ComFrame layout");
static_assert(offsetof(ComFrame, reserved) == 96, "ComFrame layout");
static_assert(sizeof(ComFrame) == 112, "ComFrame is 112 bytes");
static_assert(offsetof(VarDesc, name) == 16, "VarDesc layout");
static_assert(offsetof(VarDesc, count) == 24, "VarDesc layout");
static_assert(sizeof(VarDesc) == 32, "VarDesc is 32 bytes");
#endif

#endif  // ZUMIK_H
