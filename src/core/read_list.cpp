// The cyclic read list: the host appends requests, or has the list rebuilt
// from its variable descriptors by the plan.
#include "core/driver.h"
#include "core/scoped_lock.h"
#include "vars/read_plan.h"
#include "vars/station_mode.h"

// A request no read frame of the settings in force can carry is refused:
// it would only be passed over on every call. Before any settings record
// the list takes the request as it is.
int ZUMIK::AddListReadVar(const VarInfo* var) {
  if (var == nullptr) return 0;
  const ComInfo* const settings = Settings();
  if (settings != nullptr &&
      !ReadFrameFits(settings->binaryProtocol != 0, var->area, var->station))
    return 0;
  readList.append(*var);
  return readList.size();
}

// The old list goes first, so that the new one takes over its memory; the
// new list is built aside and becomes readList only when it is whole: when
// memory runs out on the way readList is left empty, never half built.
int ZUMIK::ReCreatReadVarList(const QList<VarDesc>* list) {
  ComInfo* const settings = Settings();
  if (settings == nullptr || list == nullptr) return 0;
  ScopedLock lock(&queueMutex);
  readList.clear();
  if (list->isEmpty()) return 0;
  QList<VarInfo> built = PlanReadList(*list, *settings);
  readList.swap(built);
  passCount = 0;
  settings->cycleDone = 0;
  return IsMultiStation(*settings) ? readList.size() : 0;
}
