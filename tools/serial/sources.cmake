# The port sources of tools/serial, in one place for the tools' library and
# the telnet port's fuzz target (which compiles them with its own
# instrumentation). Paths relative to the project.
set(ZUMIK_SERIAL_PORT_SOURCES
  tools/serial/com_port_option.cpp
  tools/serial/command_line.cpp
  tools/serial/device_port.cpp
  tools/serial/fd_io.cpp
  tools/serial/flood_watch.cpp
  tools/serial/line_lock.cpp
  tools/serial/line_settings.cpp
  tools/serial/net_address.cpp
  tools/serial/port.cpp
  tools/serial/pty_port.cpp
  tools/serial/raw_line.cpp
  tools/serial/rfc2217_port.cpp
  tools/serial/tcp_listener.cpp
  tools/serial/tcp_port.cpp)
