/*
 * Loads the library, fills the function pointers by symbol name, and on unloading asks the loader
 * whether the library is still in the process.
 */
#include "zumik_host.h"

namespace {

template <typename F>
bool Find(void* handle, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  if (out == nullptr) missing += std::string(" ") + name;
  return out != nullptr;
}

}  // namespace

std::string ZumikLibrary::Load(const char* path) {
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // the library's symbols from serving libraries loaded later.
  handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return dlerror();
  std::string missing;
  Find(handle, "SetComInfo", SetComInfo, missing);
  Find(handle, "RegistCallBackFuncIntf", RegistCallBackFuncIntf, missing);
  Find(handle, "FlashLocalRegister", FlashLocalRegister, missing);
  Find(handle, "QueryFinishFlag", QueryFinishFlag, missing);
  Find(handle, "ComCommunication", ComCommunication, missing);
  Find(handle, "DataCom", DataCom, missing);
  Find(handle, "AddListReadVar", AddListReadVar, missing);
  Find(handle, "ReCreatReadVarList", ReCreatReadVarList, missing);
  Find(handle, "AddListOnceReadVar", AddListOnceReadVar, missing);
  Find(handle, "AddListWriteVar", AddListWriteVar, missing);
  Find(handle, "SetRegisterData", SetRegisterData, missing);
  Find(handle, "GetRegisterData", GetRegisterData, missing);
  // The handle stays open when exports are missing, so Unload is still needed then.
  return missing.empty() ? std::string() : "missing exports:" + missing;
}

bool ZumikLibrary::Unload(const char* path) {
  if (handle != nullptr) dlclose(handle);
  handle = nullptr;
  // RTLD_NOLOAD yields a handle only if the library is still resident, and that handle counts as a
  // reference, hence the second dlclose.
  void* still = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (still != nullptr) {
    dlclose(still);
    return false;
  }
  return true;
}
