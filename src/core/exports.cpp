// The exported functions: each forwards to the one driver instance, which the
// loader builds when the library loads and destroys when it unloads.
#include <cxxabi.h>

#include "core/driver.h"

namespace {

ZUMIK driver;

// No C++ exception leaves the library: each export that does work that can
// throw (the lists and the cache allocate) gives its refusal instead. The
// driver's steps leave their lists whole when they throw. A thread being
// cancelled must unwind on, so that exception passes.
template <typename Work, typename Result>
Result Guarded(Work work, Result refusal) {
  try {
    return work();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return refusal;
  }
}

}  // namespace

extern "C" {

void SetComInfo(ComInfo* info) { driver.SetComInfo(info); }

void RegistCallBackFuncIntf(OnceReadCallback onceRead, NoticeCallback notice) {
  driver.RegistCallBackFuncIntf(onceRead, notice);
}

void FlashLocalRegister(int first, LocalRegister* block, int third) {
  ZUMIK::FlashLocalRegister(first, block, third);
}

int QueryFinishFlag() { return 1; }

ComFrame* ComCommunication() {
  return Guarded([] { return driver.ComCommunication(); },
                 static_cast<ComFrame*>(nullptr));
}

VarInfo* DataCom(QByteArray* answer, int received) {
  return Guarded([=] { return driver.DataCom(answer, received); },
                 driver.ResultRecord());
}

int AddListReadVar(VarInfo* var) {
  return Guarded([=] { return driver.AddListReadVar(var); }, 0);
}

int ReCreatReadVarList(QList<VarDesc>* list) {
  return Guarded([=] { return driver.ReCreatReadVarList(list); }, 0);
}

int AddListOnceReadVar(VarInfo* var, int mode) {
  return Guarded([=] { return driver.AddListOnceReadVar(var, mode); }, 0);
}

int AddListWriteVar(VarInfo* var, int mode) {
  return Guarded([=] { return driver.AddListWriteVar(var, mode); }, 0);
}

int SetRegisterData(QString* name, int area, QString* addressText, int station,
                    QByteArray* data, int count, int id0, int id1) {
  return Guarded(
      [=] {
        return driver.SetRegisterData(name, area, addressText, station, data,
                                      count, id0, id1);
      },
      0);
}

int GetRegisterData(QString* /*name*/, int area, QString* addressText,
                    int station, QByteArray* data, int count) {
  return Guarded(
      [=] {
        return driver.GetRegisterData(area, addressText, station, data, count);
      },
      0);
}

}  // extern "C"
