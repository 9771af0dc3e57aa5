// The library as a host sees it: loaded with dlopen, exports looked up by
// their unmangled names, driven through nothing else.
#ifndef ZUMIK_TESTS_ZUMIK_HOST_H
#define ZUMIK_TESTS_ZUMIK_HOST_H

#include <dlfcn.h>

#include <string>

#include "zumik.h"

struct ZumikLibrary {
  void* handle = nullptr;
  SetComInfoFn SetComInfo = nullptr;
  RegistCallBackFuncIntfFn RegistCallBackFuncIntf = nullptr;
  FlashLocalRegisterFn FlashLocalRegister = nullptr;
  QueryFinishFlagFn QueryFinishFlag = nullptr;
  ComCommunicationFn ComCommunication = nullptr;
  DataComFn DataCom = nullptr;
  AddListReadVarFn AddListReadVar = nullptr;
  ReCreatReadVarListFn ReCreatReadVarList = nullptr;
  AddListOnceReadVarFn AddListOnceReadVar = nullptr;
  AddListWriteVarFn AddListWriteVar = nullptr;
  SetRegisterDataFn SetRegisterData = nullptr;
  GetRegisterDataFn GetRegisterData = nullptr;

  // Loads a fresh copy (a new driver instance); an empty string when every
  // export was found, else what went wrong.
  std::string Load(const char* path = ZUMIK_LIBRARY_PATH);
  // Unloads; true when the library is really gone from the process.
  bool Unload(const char* path = ZUMIK_LIBRARY_PATH);
};

#endif  // ZUMIK_TESTS_ZUMIK_HOST_H
