/*
 * Locates the driver's shared library, opens it and fills a table of function pointers through
 * which the program calls it. An explicit path is used as given; an empty one starts a search near
 * the program before falling back on the loader. Loading succeeds only when every listed export is
 * found. The object owns the handle, so the pointers must not be used after it is destroyed.
 */
#include "library.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

// Set by the build: the library's file name and the directories, relative to
// this program's own, where the build tree and an installation keep it.
#ifndef ZUMIK_POLL_LIBRARY_NAME
#define ZUMIK_POLL_LIBRARY_NAME "libzumik.so.1"
#endif
#ifndef ZUMIK_POLL_LIBRARY_DIRS
#define ZUMIK_POLL_LIBRARY_DIRS ".:../lib"
#endif

namespace zpoll {

namespace {

template <typename F>
void Find(void* handle, const char* name, F& out, std::string& missing) {
  // F comes from the table's field, so nothing checks that the export really has that signature.
  // Missing names are collected so that one message reports them all.
  out = reinterpret_cast<F>(dlsym(handle, name));
  if (out == nullptr) missing += std::string(" ") + name;
}

bool Exists(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a versioned link to the library counts as a file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string ProgramDirectory() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  // readlink writes no terminating zero, so the length has to come from n.
  std::string path(buffer, size_t(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::vector<std::string> LibraryCandidates(const std::string& programDir) {
  std::vector<std::string> out;
  if (!programDir.empty()) {
    std::istringstream dirs(ZUMIK_POLL_LIBRARY_DIRS);
    std::string dir;
    while (std::getline(dirs, dir, ':'))
      if (!dir.empty())
        out.push_back(programDir + "/" + dir + "/" + ZUMIK_POLL_LIBRARY_NAME);
  }
  // Must stay last, since Load takes back() as its fallback. Without a slash in it, dlopen
  // searches the system's library paths.
  out.push_back(ZUMIK_POLL_LIBRARY_NAME);
  return out;
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool LoadedLibrary::Load(const std::string& path, std::string* error) {
  std::string chosen = path;
  if (chosen.empty()) {
    const std::vector<std::string> candidates =
        LibraryCandidates(ProgramDirectory());
    chosen = candidates.back();  // left to the loader's search path
    for (const std::string& c : candidates)
      if (Exists(c)) {
        chosen = c;
        break;
      }
  }
  // RTLD_NOW makes unresolved functions fail here instead of at a first call in mid-run;
  // RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
  handle_ = dlopen(chosen.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    *error = dlerror();
    return false;
  }
  path_ = chosen;
  std::string missing;
  Find(handle_, "SetComInfo", api_.SetComInfo, missing);
  Find(handle_, "RegistCallBackFuncIntf", api_.RegistCallBackFuncIntf, missing);
  Find(handle_, "FlashLocalRegister", api_.FlashLocalRegister, missing);
  Find(handle_, "ComCommunication", api_.ComCommunication, missing);
  Find(handle_, "DataCom", api_.DataCom, missing);
  Find(handle_, "ReCreatReadVarList", api_.ReCreatReadVarList, missing);
  Find(handle_, "AddListOnceReadVar", api_.AddListOnceReadVar, missing);
  Find(handle_, "SetRegisterData", api_.SetRegisterData, missing);
  Find(handle_, "GetRegisterData", api_.GetRegisterData, missing);
  if (!missing.empty()) {
    *error = chosen + ": missing exports:" + missing;
    return false;
  }
  return true;
}

}  // namespace zpoll
