// The smallest complete host: loads libzumik.so, polls PV of stations 1 and
// 2 over a serial line with ASCII frames, writes SP of station 1 once, and
// prints the values it reads. See docs/host-guide.md.
//
//   exchange_loop DEVICE LIBRARY [EXCHANGES]
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zumik.h"

namespace {

struct Exports {
  SetComInfoFn SetComInfo;
  RegistCallBackFuncIntfFn RegistCallBackFuncIntf;
  FlashLocalRegisterFn FlashLocalRegister;
  ReCreatReadVarListFn ReCreatReadVarList;
  SetRegisterDataFn SetRegisterData;
  ComCommunicationFn ComCommunication;
  DataComFn DataCom;
  GetRegisterDataFn GetRegisterData;
};

template <typename F>
bool Find(void* library, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(library, name));
  if (*out == nullptr) std::fprintf(stderr, "missing export %s\n", name);
  return *out != nullptr;
}

bool Load(const char* path, Exports* x) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return false;
  }
  return Find(library, "SetComInfo", &x->SetComInfo) &&
         Find(library, "RegistCallBackFuncIntf", &x->RegistCallBackFuncIntf) &&
         Find(library, "FlashLocalRegister", &x->FlashLocalRegister) &&
         Find(library, "ReCreatReadVarList", &x->ReCreatReadVarList) &&
         Find(library, "SetRegisterData", &x->SetRegisterData) &&
         Find(library, "ComCommunication", &x->ComCommunication) &&
         Find(library, "DataCom", &x->DataCom) &&
         Find(library, "GetRegisterData", &x->GetRegisterData);
}

// The callbacks run inside ComCommunication or DataCom with the driver's
// queue lock held: they only record, and the loop acts after the call.
int notices = 0;
void OnOnceRead(int, int, int, int) {}
void OnNotice(QList<VarInfo>*, int, int) { ++notices; }

// Values cross the interface as the four bytes of an IEEE single, least
// significant byte first.
QByteArray BytesOf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  QByteArray bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = char(bits >> (8 * i));
  return bytes;
}

float FloatOf(const QByteArray& bytes) {
  std::uint32_t bits = 0;
  for (int i = 3; i >= 0; --i)
    bits = bits << 8 | static_cast<unsigned char>(bytes.at(i));
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

int OpenLine(const char* path) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios t;
  if (fd < 0 || tcgetattr(fd, &t) != 0) return -1;
  cfmakeraw(&t);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &t) == 0 ? fd : -1;
}

// Sends the frame and collects the answer: `expected` bytes (-1: until a
// 20 ms silence) or whatever came within the timeout.
QByteArray Exchange(int fd, const QByteArray& frame, int expected) {
  tcflush(fd, TCIFLUSH);  // a late answer must not pass for this one
  if (write(fd, frame.constData(), size_t(frame.size())) != frame.size())
    return QByteArray();
  QByteArray answer;
  int waitMs = 500;
  while (expected < 0 || answer.size() < expected) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) break;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, int(n));
    if (expected < 0) waitMs = 20;
  }
  if (expected >= 0 && answer.size() > expected) answer.truncate(expected);
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DEVICE LIBRARY [EXCHANGES]\n", argv[0]);
    return 2;
  }
  const int exchanges = argc > 3 ? std::atoi(argv[3]) : 20;
  Exports x;
  if (!Load(argv[2], &x)) return 3;
  const int fd = OpenLine(argv[1]);
  if (fd < 0) {
    std::perror(argv[1]);
    return 3;
  }

  // 1. Set-up. Both records must outlive every call into the library.
  static ComInfo info = ComInfo();
  static LocalRegister local = LocalRegister();
  info.maxRegisters = 1;  // ASCII frames: one parameter per request
  info.retryLimit = 2;
  info.multiStation = 1;
  info.binaryProtocol = 0;
  info.ownTag = 1;
  info.writeMode = ZUMIK_WRITE_MODE_DEVICE;  // writes go to the instrument
  x.SetComInfo(&info);
  x.RegistCallBackFuncIntf(&OnOnceRead, &OnNotice);
  x.FlashLocalRegister(0, &local, 0);

  // 2. The cyclic list: PV (mnemonic index 0) of stations 1 and 2.
  QList<VarDesc> variables;
  for (int station = 1; station <= 2; ++station) {
    VarDesc d = VarDesc();
    d.station = static_cast<unsigned char>(station);
    d.addressText = QString::number(0);
    d.name = QString("PV");
    d.count = 1;
    variables.append(d);
  }
  x.ReCreatReadVarList(&variables);

  // A write of SP (index 2) on station 1: one value is two registers, so
  // this one call may carry two.
  QString name("SP");
  QString address = QString::number(2);
  QByteArray value = BytesOf(25.5f);
  info.maxRegisters = 2;
  x.SetRegisterData(&name, 0, &address, 1, &value, 2, 0, 1);
  info.maxRegisters = 1;

  // 3. The exchange loop.
  int failures = 0;
  for (int i = 0; i < exchanges; ++i) {
    ComFrame* frame = x.ComCommunication();
    if (frame == nullptr) continue;  // may be a pause between bursts
    QByteArray answer = Exchange(fd, frame->frame, frame->expectedLength);
    // The frame is the driver's and may be gone once DataCom returns.
    const VarInfo* result = x.DataCom(&answer, answer.size());
    const int code = result->resultCode;
    if (code == ZUMIK_RESULT_RETRY) continue;  // the same frame goes again
    if (ZumikResultIsFailure(code)) ++failures;
    std::printf("station %d index %d %s: result %d\n", result->station,
                result->start,
                result->kind == ZUMIK_KIND_WRITE ? "write" : "read", code);
  }

  // 4. Reading the stored values, which any thread may do at any time.
  for (int station = 1; station <= 2; ++station) {
    QString pv("PV");
    QString pvAddress = QString::number(0);
    QByteArray data;
    x.GetRegisterData(&pv, 0, &pvAddress, station, &data, 2);
    std::printf("station %d PV %g\n", station, double(FloatOf(data)));
  }
  x.SetComInfo(nullptr);  // nothing of ours is used after this
  close(fd);
  return failures == 0 ? 0 : 1;
}
