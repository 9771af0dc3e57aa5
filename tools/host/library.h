// Loading libzumik.so at run time and finding its exports by name, as any
// host does.
#ifndef ZUMIK_TOOLS_HOST_LIBRARY_H
#define ZUMIK_TOOLS_HOST_LIBRARY_H

#include <string>
#include <vector>

#include "zumik.h"

namespace host {

struct ZumikApi {
  SetComInfoFn SetComInfo = nullptr;
  RegistCallBackFuncIntfFn RegistCallBackFuncIntf = nullptr;
  FlashLocalRegisterFn FlashLocalRegister = nullptr;
  ComCommunicationFn ComCommunication = nullptr;
  DataComFn DataCom = nullptr;
  ReCreatReadVarListFn ReCreatReadVarList = nullptr;
  AddListOnceReadVarFn AddListOnceReadVar = nullptr;
  SetRegisterDataFn SetRegisterData = nullptr;
  GetRegisterDataFn GetRegisterData = nullptr;
};

// Where to look when no path is given, in order: the places the build and
// the installation put the library relative to the program's own directory,
// then the bare file name, which the system's loader resolves.
std::vector<std::string> LibraryCandidates(const std::string& programDir);

// The directory of the running executable (from /proc/self/exe), or "".
std::string ProgramDirectory();

class LoadedLibrary {
 public:
  LoadedLibrary() = default;
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // Loads the given file, or the first candidate that exists; false with a
  // reason when the library cannot be loaded (one built for another word
  // size, one not found: the places looked in), or lacks an export.
  bool Load(const std::string& path, std::string* error);
  const ZumikApi& api() const { return api_; }
  const std::string& path() const { return path_; }

 private:
  std::string Choose(const std::string& path, std::string* error);

  void* handle_ = nullptr;
  std::string looked_;  // where the candidates were looked for
  ZumikApi api_;
  std::string path_;
};

}  // namespace host

#endif  // ZUMIK_TOOLS_HOST_LIBRARY_H
