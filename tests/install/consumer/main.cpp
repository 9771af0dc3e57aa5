// Built against the installed header and library: one cyclic read set up
// through the exports must give the 8-byte poll frame of PV.
#include <zumik.h>

#include <cstdio>

int main() {
  static ComInfo info = ComInfo();
  info.maxRegisters = 1;
  info.multiStation = 1;
  info.ownTag = 1;
  SetComInfo(&info);
  QList<VarDesc> vars;
  VarDesc pv = VarDesc();
  pv.station = 1;
  pv.addressText = QString::fromLatin1("0");
  pv.count = 1;
  vars.append(pv);
  ReCreatReadVarList(&vars);
  const ComFrame* frame = ComCommunication();
  const bool polls = frame != nullptr && frame->frame.size() == 8 &&
                     frame->expectedLength == 10;
  SetComInfo(nullptr);
  std::printf("libzumik %s: %s\n", ZUMIK_VERSION_STRING,
              polls ? "polls PV" : "gave no poll frame");
  return polls ? 0 : 1;
}
