/*
 * Finds the shared library that fits this program, opens it and fills api_ with its functions.
 * Load asks Choose for a file: the path given, or else the first fitting candidate near the
 * program, or else the bare name for the loader to search. It then looks up each export by name.
 * The destructor closes the library, so the functions may be called only while the object lives.
 */
#include "library.h"

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

// Set by the build: the library's file name and the directories, relative to
// this program's own, where the build tree and an installation keep it.
#ifndef ZUMIK_POLL_LIBRARY_NAME
#define ZUMIK_POLL_LIBRARY_NAME "libzumik.so.1"
#endif
#ifndef ZUMIK_POLL_LIBRARY_DIRS
#define ZUMIK_POLL_LIBRARY_DIRS ".:../lib"
#endif

namespace host {

namespace {

template <typename F>
void Find(void* handle, const char* name, F& out, std::string& missing) {
  // F is deduced from the field, so the cast takes the field's own type. A missing name is added
  // to the list instead of ending the search, and Load can report them all at once.
  out = reinterpret_cast<F>(dlsym(handle, name));
  if (out == nullptr) missing += std::string(" ") + name;
}

bool Exists(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a regular file counts as one.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The word size of an ELF object (32 or 64), or 0 when the file is none.
int ElfBits(const std::string& path) {
  // These first bytes are laid out alike in 32-bit and 64-bit files, so they can be read before
  // the class is known. A shorter file fails the read and gives 0.
  unsigned char ident[EI_NIDENT] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(ident), sizeof ident)) return 0;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return 0;
  switch (ident[EI_CLASS]) {
    case ELFCLASS32:
      return 32;
    case ELFCLASS64:
      return 64;
    default:
      return 0;
  }
}

constexpr int kProgramBits = int(sizeof(void*)) * 8;

// Why the file cannot serve this program, or empty.
std::string WrongClass(const std::string& path) {
  const int bits = ElfBits(path);
  // A file that is missing or no ELF object passes here; dlopen then gives the reason.
  if (bits == 0 || bits == kProgramBits) return "";
  return path + " is a " + std::to_string(bits) + "-bit library for a " +
         std::to_string(kProgramBits) + "-bit " + program_invocation_short_name;
}

std::string Directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

std::string ProgramDirectory() {
  char buffer[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the length returned.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  std::string path(buffer, size_t(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::vector<std::string> LibraryCandidates(const std::string& programDir) {
  std::vector<std::string> out;
  if (!programDir.empty()) {
    // With the default directories and a program in /opt/x/bin, this gives /opt/x/bin/./ and
    // /opt/x/bin/../lib/, each followed by the library's name.
    std::istringstream dirs(ZUMIK_POLL_LIBRARY_DIRS);
    std::string dir;
    while (std::getline(dirs, dir, ':'))
      if (!dir.empty())
        out.push_back(programDir + "/" + dir + "/" + ZUMIK_POLL_LIBRARY_NAME);
  }
  // Choose relies on the bare name being last: its loop leaves it out and returns it as the
  // fallback.
  out.push_back(ZUMIK_POLL_LIBRARY_NAME);
  return out;
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

// The library to load: the path given, or the first candidate that exists
// and fits this program; empty with a reason when there is none.
std::string LoadedLibrary::Choose(const std::string& path, std::string* error) {
  // A path given is never replaced by a candidate, even when it does not fit.
  if (!path.empty()) {
    *error = WrongClass(path);
    return error->empty() ? path : "";
  }
  const std::vector<std::string> candidates =
      LibraryCandidates(ProgramDirectory());
  std::string looked;
  for (size_t i = 0; i + 1 < candidates.size(); ++i) {
    const std::string& c = candidates[i];
    if (!Exists(c)) {
      looked += (looked.empty() ? "" : ", ") + Directory(c);
      continue;
    }
    *error = WrongClass(c);
    // A file of the wrong word size does not end the search; a later one that fits clears the
    // error.
    if (error->empty()) return c;
  }
  // A misfit that was found is reported rather than passed over for the loader's search.
  if (!error->empty()) return "";
  looked_ = looked;
  return candidates.back();  // left to the loader's search path
}

bool LoadedLibrary::Load(const std::string& path, std::string* error) {
  const std::string chosen = Choose(path, error);
  if (chosen.empty()) return false;
  // RTLD_NOW makes unresolved functions fail here and not at their first call; RTLD_LOCAL keeps
  // the library's symbols out of the lookups of others loaded later.
  handle_ = dlopen(chosen.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    *error = dlerror();
    // Filled only when Choose fell back to the bare name, so a failure with a full path keeps the
    // loader's message alone.
    if (!looked_.empty())
      *error = chosen + " not found: looked in " + looked_ +
               " and the system's loader path (" + *error + ")";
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
  // The library stays open after this failure until the destructor closes it.
  if (!missing.empty()) {
    *error = chosen + ": missing exports:" + missing;
    return false;
  }
  return true;
}

}  // namespace host
