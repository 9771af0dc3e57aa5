/*
 * Replaces, updates and copies the records under one mutex, so Snapshot never copies a
 * half-written record; Reset sizes the vector Put indexes unchecked.
 */
#include "observer.h"

namespace gateway {

void ValueStore::Reset(const std::vector<ValueRecord>& records) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_ = records;
}

void ValueStore::Put(std::size_t index, const ValueRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_[index] = record;
}

std::vector<ValueRecord> ValueStore::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

}  // namespace gateway
