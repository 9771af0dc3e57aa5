// The library's face to a host: its dynamic symbols, loading and unloading,
// the set-up exports, and how every export behaves before set-up.
#include <elf.h>

#include <QtCore/QFile>
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "host_fixture.h"

namespace {

// Names of the symbols the file defines in its dynamic symbol table.
template <typename Ehdr, typename Shdr, typename Sym>
std::set<std::string> DefinedDynamicSymbols(const QByteArray& file) {
  std::set<std::string> names;
  const char* base = file.constData();
  const Ehdr* eh = reinterpret_cast<const Ehdr*>(base);
  const Shdr* sections = reinterpret_cast<const Shdr*>(base + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    const Shdr& strtab = sections[sections[i].sh_link];
    const Sym* syms =
        reinterpret_cast<const Sym*>(base + sections[i].sh_offset);
    const size_t n = sections[i].sh_size / sizeof(Sym);
    for (size_t s = 1; s < n; ++s)
      if (syms[s].st_shndx != SHN_UNDEF)
        names.insert(base + strtab.sh_offset + syms[s].st_name);
  }
  return names;
}

TEST(Library, DynamicSymbolTableHoldsExactlyTheExports) {
  QFile file(ZUMIK_LIBRARY_PATH);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  ASSERT_GT(bytes.size(), EI_NIDENT);
  const std::set<std::string> found =
      bytes[EI_CLASS] == ELFCLASS64
          ? DefinedDynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(bytes)
          : DefinedDynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(bytes);
  const std::set<std::string> expected = {
      "SetComInfo",      "RegistCallBackFuncIntf", "FlashLocalRegister",
      "QueryFinishFlag", "ComCommunication",       "DataCom",
      "AddListReadVar",  "ReCreatReadVarList",     "AddListOnceReadVar",
      "AddListWriteVar", "SetRegisterData",        "GetRegisterData",
      "_ZN5ZUMIKC1Ev",   "_ZN5ZUMIKC2Ev"};
  EXPECT_EQ(found, expected);
}

TEST(Library, LoadsAndUnloadsRepeatedly) {
  for (int round = 0; round < 3; ++round) {
    ZumikLibrary lib;
    ASSERT_EQ(lib.Load(), "");
    EXPECT_EQ(lib.QueryFinishFlag(), 1);
    EXPECT_TRUE(lib.Unload());
  }
}

TEST(Library, ExportedConstructorBuildsAtTheCallersStorage) {
  ZumikLibrary lib;
  ASSERT_EQ(lib.Load(), "");
  typedef void (*Constructor)(void*);
  Constructor construct =
      reinterpret_cast<Constructor>(dlsym(lib.handle, "_ZN5ZUMIKC1Ev"));
  ASSERT_NE(construct, nullptr);
  alignas(16) static unsigned char storage[4096];
  std::memset(storage, 0xCD, sizeof storage);
  construct(storage);
  // The instance starts without a settings record: its first member is null.
  void* firstMember;
  std::memcpy(&firstMember, storage, sizeof firstMember);
  EXPECT_EQ(firstMember, nullptr);
  // The exports keep working on the library's own instance.
  VarInfo* result = lib.DataCom(nullptr, 0);
  EXPECT_FALSE(reinterpret_cast<unsigned char*>(result) >= storage &&
               reinterpret_cast<unsigned char*>(result) <
                   storage + sizeof storage);
  EXPECT_EQ(result->resultCode, ZUMIK_RESULT_DONE);
  EXPECT_TRUE(lib.Unload());
}

class SetUpExports : public HostTest {};

TEST_F(SetUpExports, QueryFinishFlagIsAlwaysOne) {
  EXPECT_EQ(lib.QueryFinishFlag(), 1);
  VarInfo v = Request().Tag(kOwnTag).Make();
  lib.AddListReadVar(&v);
  Answer(QByteArray());
  EXPECT_EQ(lib.QueryFinishFlag(), 1);
}

TEST_F(SetUpExports, SetComInfoClearsOffsets40And52Only) {
  ComInfo other;
  std::memset(&other, 0xA5, sizeof other);
  unsigned char before[sizeof(ComInfo)];
  std::memcpy(before, &other, sizeof other);
  lib.SetComInfo(&other);
  const unsigned char* after = reinterpret_cast<unsigned char*>(&other);
  for (size_t i = 0; i < sizeof(ComInfo); ++i) {
    const bool cleared = (i >= 40 && i < 44) || (i >= 52 && i < 56);
    EXPECT_EQ(after[i], cleared ? 0 : before[i]) << "byte " << i;
  }
}

TEST_F(SetUpExports, DataComWithNothingInFlight) {
  VarInfo* first = lib.DataCom(nullptr, 0);
  EXPECT_EQ(first->resultCode, ZUMIK_RESULT_DONE);
  for (int v : {first->hostWord0, first->hostWord1, first->kind,
                first->protocol, first->tag, first->area, first->start,
                first->station, first->count, first->aux1, first->aux2})
    EXPECT_EQ(v, 0);
  EXPECT_TRUE(first->name.isEmpty());
  EXPECT_TRUE(first->addressText.isEmpty());
  EXPECT_TRUE(first->payload.isEmpty());
  QByteArray junk("\x06", 1);
  EXPECT_EQ(lib.DataCom(&junk, 1), first);  // always the same record
}

TEST_F(SetUpExports, CallbackContextReachesTheHostUnchanged) {
  for (int context : {0, -5, 123456}) {
    info.callbackContext = context;
    CallbackLog::Clear();
    VarInfo v = Request().Tag(kOwnTag).Ids(4, 9).Make();
    ASSERT_EQ(lib.AddListOnceReadVar(&v, ZUMIK_LIST_APPEND), 1);
    Answer(QByteArray());  // fails for good with retry limit 0
    const std::vector<CallbackEvent> expected = {
        OnceReadEvent(context, 4, 9, ZUMIK_ONCE_READ_FAILED), NoticeEvent(4)};
    EXPECT_EQ(CallbackLog::Events(), expected);
  }
}

// Without a settings record every export that needs one refuses and changes
// nothing; without callbacks or a local register the exchange still runs.
TEST(BeforeSetUp, ExportsRefuseWithoutComInfo) {
  ZumikLibrary lib;
  ASSERT_EQ(lib.Load(), "");
  EXPECT_EQ(lib.ComCommunication(), nullptr);
  EXPECT_EQ(lib.DataCom(nullptr, 0)->resultCode, ZUMIK_RESULT_DONE);
  VarInfo v = Request().Tag(7).Make();
  EXPECT_EQ(lib.AddListOnceReadVar(&v, ZUMIK_LIST_QUEUE), 0);
  EXPECT_EQ(lib.AddListOnceReadVar(&v, ZUMIK_LIST_APPEND), 0);
  QList<VarDesc> descs;
  VarDesc d{};
  d.addressText = "0";
  d.count = 2;
  descs.append(d);
  EXPECT_EQ(lib.ReCreatReadVarList(&descs), 0);
  QString name, address("0");
  QByteArray data("\x01\x02\x03\x04", 4);
  EXPECT_EQ(lib.SetRegisterData(&name, 0, &address, 1, &data, 2, 0, 0), 0);
  QByteArray out("keep");
  EXPECT_EQ(lib.GetRegisterData(&name, 0, &address, 1, &out, 2), 0);
  EXPECT_EQ(out, QByteArray("keep"));

  // Requests queued meanwhile wait for the record, then go out.
  EXPECT_EQ(lib.AddListReadVar(&v), 1);
  VarInfo w = Request().Start(2).Tag(7).Kind(ZUMIK_KIND_WRITE).Make();
  w.payload = Hex("00 00 C8 42");
  EXPECT_EQ(lib.AddListWriteVar(&w, ZUMIK_LIST_APPEND), 1);
  EXPECT_EQ(lib.ComCommunication(), nullptr);
  ComInfo info{};
  info.maxRegisters = 10;
  info.ownTag = 7;
  lib.SetComInfo(&info);
  ComFrame* f = lib.ComCommunication();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->frame.size(), 15);  // the write goes first
  EXPECT_TRUE(lib.Unload());
}

TEST(BeforeSetUp, ExchangeRunsWithoutCallbacksOrLocalRegister) {
  ZumikLibrary lib;
  ASSERT_EQ(lib.Load(), "");
  ComInfo info{};
  info.maxRegisters = 10;
  info.stationNo = 1;
  info.ownTag = 7;
  lib.SetComInfo(&info);
  VarInfo once = Request().Tag(7).Ids(1, 1).Make();
  lib.AddListOnceReadVar(&once, ZUMIK_LIST_APPEND);
  ASSERT_NE(lib.ComCommunication(), nullptr);
  EXPECT_EQ(lib.DataCom(nullptr, 0)->resultCode,
            Failed(ZUMIK_FAIL_NO_ANSWER, 1));  // no callback to call
  VarInfo cyclic = Request().Tag(7).Make();
  lib.AddListReadVar(&cyclic);
  ASSERT_NE(lib.ComCommunication(), nullptr);
  QByteArray answer = Hex("02 50 56 20 31 32 2E 35 03 3D");  // " 12.5"
  EXPECT_EQ(lib.DataCom(&answer, 10)->resultCode, ZUMIK_RESULT_DONE);
  QString name, address("0");
  QByteArray out;
  lib.GetRegisterData(&name, 0, &address, 1, &out, 2);
  EXPECT_EQ(out, Hex("00 00 48 41"));
  EXPECT_TRUE(lib.Unload());
}

TEST_F(SetUpExports, UnloadWithWorkPendingCallsNoCallback) {
  VarInfo w =
      Request().Start(2).Tag(kOwnTag).Ids(1, 1).Kind(ZUMIK_KIND_WRITE).Make();
  w.payload = Hex("00 00 C8 42");
  VarInfo r = Request().Tag(kOwnTag).Make();
  for (int i = 0; i < 3; ++i) {
    lib.AddListWriteVar(&w, ZUMIK_LIST_APPEND);
    lib.AddListOnceReadVar(&r, ZUMIK_LIST_APPEND);
    lib.AddListReadVar(&r);
  }
  info.binaryProtocol = 1;  // a binary write calls no callback when built
  ASSERT_NE(Next(), nullptr);
  CallbackLog::Clear();
  EXPECT_TRUE(lib.Unload());
  EXPECT_TRUE(CallbackLog::Events().empty());
  ASSERT_EQ(lib.Load(), "");  // for the fixture's own unload
}

}  // namespace
