// The exported functions: each forwards to the one driver instance, which the
// loader builds when the library loads and destroys when it unloads.
#include "core/driver.h"

namespace {
ZUMIK driver;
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

ComFrame* ComCommunication() { return driver.ComCommunication(); }

VarInfo* DataCom(QByteArray* answer, int received) {
  return driver.DataCom(answer, received);
}

int AddListReadVar(VarInfo* var) { return driver.AddListReadVar(var); }

int ReCreatReadVarList(QList<VarDesc>* list) {
  return driver.ReCreatReadVarList(list);
}

int AddListOnceReadVar(VarInfo* var, int mode) {
  return driver.AddListOnceReadVar(var, mode);
}

int AddListWriteVar(VarInfo* var, int mode) {
  return driver.AddListWriteVar(var, mode);
}

int SetRegisterData(QString* name, int area, QString* addressText, int station,
                    QByteArray* data, int count, int id0, int id1) {
  return driver.SetRegisterData(name, area, addressText, station, data, count,
                                id0, id1);
}

int GetRegisterData(QString* /*name*/, int area, QString* addressText,
                    int station, QByteArray* data, int count) {
  return driver.GetRegisterData(area, addressText, station, data, count);
}

}  // extern "C"
