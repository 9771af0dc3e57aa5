# The library's sources, in one place for the library, the unit tests of the
# pure functions and the fuzz targets.

# The wire format and the request lists' plans as pure functions: request
# fields in, frame bytes out; answer bytes in, verdict and values out;
# descriptors in, read requests out. No driver state.
set(ZUMIK_PURE_SOURCES
  src/frames/wire.cpp
  src/frames/digits.cpp
  src/frames/mnemonic.cpp
  src/frames/float_payload.cpp
  src/frames/ascii_frames.cpp
  src/frames/binary_frames.cpp
  src/decode/conversions.cpp
  src/decode/answer_check.cpp
  src/decode/answer_values.cpp
  src/vars/read_plan.cpp
  src/vars/queue_plan.cpp)

# The driver instance: its lists, locks, cache and the exchange cycle.
set(ZUMIK_DRIVER_SOURCES
  src/core/driver.cpp
  src/core/scheduler.cpp
  src/core/frame_builders.cpp
  src/core/response_cycle.cpp
  src/core/queue_operations.cpp
  src/core/decode_response.cpp
  src/core/register_cache.cpp
  src/core/register_reads.cpp
  src/core/read_list.cpp
  src/core/request_queues.cpp)

# The C-linkage exports that forward to the one instance.
set(ZUMIK_EXPORT_SOURCES src/core/exports.cpp)

list(TRANSFORM ZUMIK_PURE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/../)
list(TRANSFORM ZUMIK_DRIVER_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/../)
list(TRANSFORM ZUMIK_EXPORT_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/../)
